-- The sample database of scripts/run: tables and views to try the program on.
-- Runs as user "tarvel", owner of database tarvel_sample.

-- The table the query box starts with.
create table test (
    id integer primary key,
    name varchar(40) not null,
    price numeric(12, 2),
    born date,
    note text,
    picture bytea
);
insert into test values
    (3, 'third', 30.25, '2001-03-03', 'A third row', convert_to('Hello, BLOB viewer', 'UTF8')),
    (1, 'first', 10.50, '1999-01-01', E'Line one\nLine two', '\x00010203'),
    (2, '둘째', 20.00, null, repeat('long text ', 200), null),
    (5, 'fifth', 0.01, '2024-02-29', E'Tabs\tand\r\nCRLF', convert_to(E'before\\000after', 'UTF8')),
    (4, 'fourth', 99999.99, '1970-01-01', '', '\x');

create view test_names as select id, name from test;

-- Names that show how the list sorts: case is ignored, the locale decides.
create table "Customers" (
    customer_no integer primary key,
    company varchar(60) not null,
    email varchar(80) unique,
    since date not null default current_date,
    remarks text
);
insert into "Customers" values
    (1001, 'Acme Corp', 'orders@acme.example', '2015-06-01', 'Pays on time.'),
    (1002, 'Globex', 'info@globex.example', '2018-11-15', null),
    (1003, 'Initech', null, '2020-01-31', E'Prefers email.\nNo calls on Fridays.');

create table "Größen" (
    size_code char(3) primary key,
    label text not null
);
insert into "Größen" values ('S', 'klein'), ('M', 'mittel'), ('L', 'groß');

create table orders (
    order_no bigint generated always as identity primary key,
    customer_no integer not null references "Customers",
    ordered_at timestamp not null,
    amount numeric(14, 2) not null,
    paid boolean not null default false,
    net numeric(14, 2) generated always as (round(amount / 1.19, 2)) stored
);
insert into orders (customer_no, ordered_at, amount, paid) values
    (1002, '2024-03-01 09:15:00', 1190.00, true),
    (1001, '2024-01-10 14:00:00', 238.00, false),
    (1003, '2024-02-20 11:30:45.5', 59.50, true);

create view unpaid_orders as
    select o.order_no, c.company, o.amount from orders o join "Customers" c using (customer_no)
    where not o.paid;

-- Every column type the program maps, with the awkward values.
create type mood as enum ('sad', 'ok', 'happy');
create domain positive_int as integer check (value > 0);
create table all_types (
    id integer primary key,
    c_smallint smallint,
    c_integer integer,
    c_bigint bigint,
    c_real real,
    c_double double precision,
    c_numeric numeric(20, 6),
    c_numeric_free numeric,
    c_boolean boolean,
    c_date date,
    c_time time,
    c_timestamp timestamp,
    c_timestamptz timestamptz,
    c_char char(4),
    c_varchar varchar(20),
    c_name name,
    c_text text,
    c_varchar_free varchar,
    c_json json,
    c_jsonb jsonb,
    c_xml xml,
    c_bytea bytea,
    c_domain positive_int,
    c_enum mood,
    c_uuid uuid,
    c_inet inet,
    c_interval interval,
    c_int_array integer[],
    c_range int4range,
    c_money money
);
insert into all_types values
    (1, 1, 2, 3, 1.5, 2.25, 12345678901234.123456, 1.000000000000000000001, true,
     '2024-02-29', '23:59:59.999999', '2024-02-29 12:00:00', '2024-02-29 12:00:00+01',
     'ab', 'varchar text', 'a_name', 'Hello, 세계', 'free varchar', '{"a": 1}', '{"b": [1, 2]}',
     '<x>1</x>', '\xdeadbeef', 7, 'happy', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
     '192.168.0.1/24', '1 day 02:03:04', '{1,2,3}', '[1,10)', 12.34),
    (2, -32768, -2147483648, -9223372036854775808, 'NaN', '-Infinity', -0.000001, 'NaN', false,
     '0044-03-15 BC', '00:00', 'infinity', '-infinity', null, '', '', '', null, 'null', '[]',
     null, '\x00', 1, 'sad', null, '::1', '-1 mons', '{}', 'empty', -1),
    (3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
     null, null, null, null, null, null, null, null, null, null, null, null, null, null);

-- A schema named like the user is on the default search path, so its tables list too.
create schema tarvel;
create table tarvel.notes (note_id serial primary key, body text not null, attachment bytea);
insert into tarvel.notes (body, attachment) values
    ('Stored in schema tarvel', convert_to('plain bytes', 'UTF8')),
    (repeat('A long memo. ', 500), null);
create view tarvel.recent_notes as select note_id, body from tarvel.notes;

-- A schema off the search path: not listed (select * from archive.old still works).
create schema archive;
create table archive.old (id integer primary key, what text);
insert into archive.old values (1, 'not listed');

-- Enough rows to feel the grid's speed.
create table numbers as
    select g as n, md5(g::text) as hash, g * 0.5 as half from generate_series(1, 200000) g;
alter table numbers add primary key (n);
