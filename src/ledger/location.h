// Where the ledger is: the one place both front ends resolve it, and the
// "ledger:" mailbox locations that name one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollbook::ledger {

// The ledger a run records into: an SQLite file's path or a PostgreSQL
// location ("postgresql://USER@HOST/DB", "postgres://...", or libpq's
// "host=... dbname=..." form). choice is the command line's: a location
// (--ledger LOCATION), "off" (--no-ledger) or nullopt. Without it:
// $TOLLBOOK_LEDGER (a location, or "off"), else
// $XDG_DATA_HOME/tollbook/ledger.sqlite, else
// ~/.local/share/tollbook/ledger.sqlite. The empty text when it is off.
std::string ResolveLedgerPath(const std::optional<std::string>& choice = std::nullopt);

// Whether location names a ledger: "ledger:" or "ledger:LOCATION".
bool IsLedgerLocation(std::string_view location);

// The ledger a ledger location names: its LOCATION, or for "ledger:" the
// ledger ResolveLedgerPath(choice) gives. Throws mail::LoginError when that
// is off.
std::string LedgerLocationPath(std::string_view location,
                               const std::optional<std::string>& choice = std::nullopt);

// location without any password: "imaps://user:secret@host" gives
// "imaps://user@host"; a PostgreSQL location (also after "ledger:") loses its
// password, in whichever form it has one; other locations come back
// unchanged.
std::string LocationWithoutPassword(std::string_view location);

}  // namespace tollbook::ledger
