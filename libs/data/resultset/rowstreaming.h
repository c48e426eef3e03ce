// Rows into memory: every row of an open SQL dataset (or any provider
// source) streams into a result set's row store, on a worker thread while the
// caller waits (longwork.h). The user may stop it; it stops by itself before
// the rows outgrow the memory budget (memorybudget.h).
#pragma once

class RowStore;
class TProviderSource;

// Reads `src` to its end into `rows`. Throws EDatabaseError on a driver
// error, when stopped, and when the rows would not fit in memory.
void streamRows(TProviderSource& src, RowStore& rows);
