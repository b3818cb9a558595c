#pragma once

// A retrieval frees and takes again buffers of a few hundred kilobytes many times a second (each
// read of the socket, each message). By default the C library hands such blocks back to the
// system and maps fresh ones, and every first touch of a fresh page is a page fault: for a mailbox
// of large messages that was half of the program's time. Called once at the start of a program,
// this keeps freed memory in the heap for the next block instead.
void KeepFreedMemoryForReuse();

// What the heap keeps free (up to 64 MiB, above) handed back to the system now: for a long run whose
// memory is mostly its own data (a sync of thousands of cards), called between its steps.
void ReturnFreedMemory();
