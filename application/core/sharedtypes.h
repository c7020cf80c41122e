#ifndef SHAREDTYPES_H
#define SHAREDTYPES_H

// Registers the records that queued signals carry between threads under
// their class names; the program does it before any thread exists, a test
// before it connects to the core.
void registerSharedTypes();

#endif // SHAREDTYPES_H
