#pragma once
// Reserving address space and committing pages in it. Declarations name nothing of any OS.

#include <cstddef>

namespace host {

// Reserved memory has no access until committed; committed pages read zero
// the first time and again after a decommit.
void* reserve(std::size_t size);
bool commit(void* p, std::size_t size);
bool decommit(void* p, std::size_t size);
void release(void* p, std::size_t size);

}  // namespace host
