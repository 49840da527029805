// Where the ledger is: the one place both front ends resolve it, and the
// "ledger:" mailbox locations that name one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollbook::ledger {

// The ledger a run records into. choice is the command line's: a path
// (--ledger PATH), "off" (--no-ledger) or nullopt. Without it:
// $TOLLBOOK_LEDGER (a path, or "off"), else
// $XDG_DATA_HOME/tollbook/ledger.sqlite, else
// ~/.local/share/tollbook/ledger.sqlite. The empty text when it is off.
std::string ResolveLedgerPath(const std::optional<std::string>& choice = std::nullopt);

// Whether location names a ledger: "ledger:" or "ledger:PATH".
bool IsLedgerLocation(std::string_view location);

// The file a ledger location names: its PATH, or for "ledger:" the ledger
// ResolveLedgerPath(choice) gives. Throws mail::LoginError when that is off.
std::string LedgerLocationPath(std::string_view location,
                               const std::optional<std::string>& choice = std::nullopt);

// location without any password: "imaps://user:secret@host" gives
// "imaps://user@host"; other locations come back unchanged.
std::string LocationWithoutPassword(std::string_view location);

}  // namespace tollbook::ledger
