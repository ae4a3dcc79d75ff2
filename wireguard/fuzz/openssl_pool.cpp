// A handshake hashes a few dozen times, and OpenSSL 3 allocates a context for every hash
// and frees it at once. Under the sanitizers those allocations cost more than the hashing
// itself, so the engine's fuzz target hands them to this pool: blocks are kept per size
// class and reused. Each block is still one ordinary heap block, so a context that is never
// freed still shows up as a leak.
#include "openssl_pool.hpp"

#include <openssl/crypto.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kestrovan_wireguard::fuzz {

namespace {

constexpr std::size_t smallest = 32;
constexpr std::size_t classes = 8;  // 32 bytes to 4 KiB; larger blocks bypass the pool
constexpr std::size_t unpooled = classes;

// In front of every block: its size class and the usable size; a free block also links to
// the next free block of its class. Plain pointers, so nothing is torn down at exit while
// OpenSSL may still free.
struct alignas(std::max_align_t) Header {
    std::size_t size_class;
    std::size_t capacity;
    Header* next_free;
};

thread_local std::array<Header*, classes> free_blocks{};

std::size_t class_of(std::size_t size) {
    if (size <= smallest) return 0;
    const auto c = static_cast<std::size_t>(std::bit_width((size - 1) / smallest));
    return c < classes ? c : unpooled;
}

void* allocate(std::size_t size, const char*, int) {
    const std::size_t c = class_of(size);
    if (c != unpooled && free_blocks[c] != nullptr) {
        Header* block = free_blocks[c];
        free_blocks[c] = block->next_free;
        return block + 1;
    }
    const std::size_t capacity = c == unpooled ? size : smallest << c;
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + capacity));
    if (block == nullptr) return nullptr;
    *block = {c, capacity, nullptr};
    return block + 1;
}

void release(void* pointer, const char*, int) {
    if (pointer == nullptr) return;
    Header* block = static_cast<Header*>(pointer) - 1;
    if (block->size_class == unpooled)
        std::free(block);
    else
        block->next_free = std::exchange(free_blocks[block->size_class], block);
}

void* reallocate(void* pointer, std::size_t size, const char* file, int line) {
    if (pointer == nullptr) return allocate(size, file, line);
    Header* block = static_cast<Header*>(pointer) - 1;
    if (size <= block->capacity) return pointer;
    void* grown = allocate(size, file, line);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, pointer, block->capacity);
    release(pointer, file, line);
    return grown;
}

}  // namespace

void use_openssl_pool() {
    static const bool installed = CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;
    (void)installed;
}

}  // namespace kestrovan_wireguard::fuzz
