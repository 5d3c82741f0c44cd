// The board's time zone when none is configured.
#pragma once

namespace host {

// Without TZ the libraries keep the old default zone (8 hours west, with
// daylight saving) for the programs that call them; the board, and the doors
// it starts, use the machine's own zone (/etc/localtime) instead, so the
// times callers and the sysop see match the machine's clock. Call before
// any time is made. A TZ that is set, even empty, is left alone.
void UseTheMachinesZoneWhenUnset();

}  // namespace host
