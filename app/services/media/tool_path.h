#pragma once

namespace corvana {

// Outside macOS the system speech and file tools (say, afinfo, afplay, open) are stand-ins
// shipped beside the executable; this puts their folder first on PATH so that no other
// program of the same name is found first. Does nothing on macOS. Call once at start.
void useBundledTools();

} // namespace corvana
