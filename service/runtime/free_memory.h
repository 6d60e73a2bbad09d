#pragma once
// Gives the allocator's free pages back to the system (malloc_trim), safe
// to call from any thread at any time.
void GiveBackFreeMemory();
