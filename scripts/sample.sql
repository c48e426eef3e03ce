-- The sample database of scripts/run: a few tables and views to try the program on.
create table test (
    id integer primary key,
    name varchar(40) not null,
    price numeric(12, 2),
    born date,
    note text,
    picture bytea
);
insert into test values
    (3, 'third', 30.25, '2001-03-03', 'A third row', decode('48656c6c6f', 'hex')),
    (1, 'first', 10.50, '1999-01-01', E'Line one\nLine two', '\x00010203'),
    (2, '둘째', 20.00, null, repeat('long text ', 200), null);

create view test_names as select id, name from test;
