#include "rowstreaming.h"

#include "errors.h"
#include "longwork.h"
#include "memorybudget.h"
#include "providersource.h"
#include "rowstore.h"

namespace {

void readRows(TProviderSource& src, RowStore& rows, LongWork& work, uint64_t budget) {
    // Checked every few rows, and after every MiB of values.
    constexpr uint32_t kCheckEvery = 256;
    const int columns = src.columnCount();
    uint64_t unchecked = 0;
    const auto next = [&]() -> const CellText* {
        try {
            return src.fetch();
        } catch (const EDatabaseError& e) {
            // The server's answer to the cancel the stop sent may come
            // before the next check sees the stop: the stop is the user's.
            if (work.stopRequested() && e.sqlState() == QLatin1String("57014"))
                throw canceledByUser("Loading");
            throw;
        }
    };
    while (const CellText* cells = next()) {
        rows.appendServerRow(cells);
        for (int k = 0; k < columns; ++k)
            unchecked += cells[k].len > 0 ? uint64_t(cells[k].len) : 0;
        if (rows.rowCount() % kCheckEvery && unchecked < memorybudget::kMiB) continue;
        unchecked = 0;
        const uint64_t held = rows.memoryUsed();
        work.rows.store(rows.rowCount(), std::memory_order_relaxed);
        work.bytes.store(held, std::memory_order_relaxed);
        if (work.stopRequested()) throw canceledByUser("Loading");
        if (held > budget) {
            src.cancel();
            throw EStopped(EStopped::Cause::MemoryBudget,
                           QStringLiteral("The result does not fit in memory: %1 rows and %2 MiB "
                                          "received, over the budget of %3 MiB")
                               .arg(rows.rowCount())
                               .arg((held + memorybudget::kMiB - 1) / memorybudget::kMiB)
                               .arg(budget / memorybudget::kMiB));
        }
    }
}

} // namespace

void streamRows(TProviderSource& src, RowStore& rows) {
    const uint64_t budget = memorybudget::forNextLoad();
    LongWork work(src.description());
    work.countsRows = true;
    work.stopThrough(src);
    work.run([&] {
        try {
            readRows(src, rows, work, budget);
        } catch (const EStopped& stop) {
            src.endStatement();
            // The session may have been lost while the statement ended: the
            // stop's report carries the loss, so that the next request does
            // not meet a new session unawares.
            if (const QString loss = src.takeLoss(); !loss.isEmpty())
                throw EStopped(stop.cause(), stop.message() +
                                                 QStringLiteral("; then the connection was lost: ") + loss);
            // The cancel request that stopped the statement (the user's, or
            // the one sent for the budget) also fails the user's transaction
            // block, when one is open: the report says so.
            if (src.transactionFailed())
                throw EStopped(stop.cause(), stop.message() + QStringLiteral(
                                                 "; the open transaction failed with it and "
                                                 "must be rolled back"));
            throw;
        } catch (...) {
            // Whatever stopped the reading, the statement ends here, so that
            // the next request on the connection is taken.
            src.endStatement();
            throw;
        }
    });
}
