/*
 * Wraps libsodium for random tokens, token digests and password hashes. Password hashing is costly
 * in memory and time, so hashPassword and verifyPassword each hold one of a fixed number of
 * process-wide slots while they work, and further threads queue. initCrypto has to run before the
 * rest: it starts the library and prepares the hash that verifyDummyPassword checks against.
 */
#include "crypto.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvana::accounts {

namespace {

std::string hex(const unsigned char* data, std::size_t size)
{
    // sodium_bin2hex also writes a terminating NUL, so the buffer has one character more, dropped
    // afterwards: 32 bytes need 65 characters and yield 64.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

std::string randomHex(std::size_t bytes)
{
    // `bytes` must not exceed this buffer; the callers here ask for 32 and 16.
    unsigned char buffer[64];
    randombytes_buf(buffer, bytes);
    return hex(buffer, bytes);
}

// The slots are handed out in arrival order. A condition variable wakes whichever waiter the
// scheduler picks, and a thread arriving as a slot frees can take it before those already
// waiting, so under a burst some sign-ins waited several rounds of hashes longer than others.
class HashSlots {
public:
    HashSlots()
        : m_free(std::max(2u, std::thread::hardware_concurrency()))
    {
    }
    void acquire()
    {
        std::unique_lock lock(m_mutex);
        if (m_free > 0 && m_waiting.empty()) {
            --m_free;
            return;
        }
        // Lives on the waiting thread's stack. The pointer in the queue stays valid because this
        // thread cannot leave before release has unqueued it and set `granted`, which also guards
        // against spurious wake-ups.
        Waiter self;
        m_waiting.push_back(&self);
        self.turn.wait(lock, [&self] { return self.granted; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            ++m_free;
            return;
        }
        // The slot passes straight to the longest waiter, so no newcomer can take it first.
        Waiter* next = m_waiting.front();
        m_waiting.pop_front();
        next->granted = true;
        // Notified with the mutex still held: once it is free, the waiter may return and destroy
        // this condition variable.
        next->turn.notify_one();
    }

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };
    std::mutex m_mutex;
    std::deque<Waiter*> m_waiting;
    unsigned m_free;
};

HashSlots& hashSlots()
{
    static HashSlots slots;
    return slots;
}

struct HashSlot {
    HashSlot() { hashSlots().acquire(); }
    ~HashSlot() { hashSlots().release(); }
};

const std::string& dummyHash()
{
    static const std::string hash = hashPassword("corvana-accounts timing equaliser");
    return hash;
}

} // namespace

void initCrypto()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    // Computed now, so that the first dummy check does not take the time of two hashes.
    dummyHash();
}

std::string newToken()
{
    return randomHex(32);
}

std::string newId()
{
    return randomHex(16);
}

std::string tokenDigest(std::string_view token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return hex(digest, sizeof digest);
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must match first.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password)
{
    char out[crypto_pwhash_STRBYTES];
    HashSlot slot;
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

bool verifyPassword(std::string_view hash, std::string_view password)
{
    // libsodium expects a NUL-terminated string, which a string_view does not promise.
    const std::string terminated(hash);
    HashSlot slot;
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

bool passwordNeedsRehash(std::string_view hash)
{
    // No slot is taken, as this only reads the parameters stored in the hash. A malformed hash
    // also yields true.
    const std::string terminated(hash);
    return crypto_pwhash_str_needs_rehash(terminated.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

void verifyDummyPassword(std::string_view password)
{
    // The result is dropped; the point is to spend the work of a real check when there is no
    // stored hash.
    verifyPassword(dummyHash(), password);
}

} // namespace corvana::accounts
