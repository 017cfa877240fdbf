#pragma once
// What this connection may do, as the server keeps it: the windows hide or
// disable what would be refused anyway. Asked once, when the program starts;
// an embedded registry allows everything.

namespace engine {
class Database;
}

namespace rights {

struct Rights
{
    bool settings = true;      // the library's settings
    bool deleteAuthors = true; // deleting from the three registers
    bool deleteBooks = true;
    bool deleteReaders = true;
    bool deleteLoans = true;
    bool bin = true;       // putting back from the bin and emptying it
    bool importing = true; // a CSV import: any column of the registers and the loans
    bool anonymising = true;
};

// Asks the server what the connection's login may do. Throws engine::Error.
Rights ask(engine::Database &db);

// The rights the windows follow: everything until load() asks.
const Rights &current();
// Asks and keeps the answer for current(). Throws engine::Error.
void load(engine::Database &db);
// Sets what current() answers (tests, and the program after a failed ask).
void set(const Rights &rights);

} // namespace rights
