// MinGW has no AddressSanitizer; the frame builder's poisoning of padding becomes a no-op here.
#pragma once

#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
