// libarchive decrypts WinZip AES entries in counter mode through nettle and sets the AES key
// again before every 16-byte block; nettle's key expansion then costs more than the block
// itself (two thirds of the CPU time of unpacking such an archive). The program's own
// definitions of nettle's three encrypt-key functions take precedence over nettle's for every
// library in the process (the dynamic linker looks in the executable first). Each remembers,
// per thread, the last key and the context it expanded it into, and when asked for the same
// key on a context that still holds exactly that expansion, returns at once: the real call
// would write the very same bytes. Every other call goes to nettle's own function.

#include "../AesKeyCache.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <nettle/aes.h>

namespace {

template <typename Ctx, std::size_t KeySize> class KeyCache
{
public:
    using Setter = void (*)(Ctx*, const uint8_t*);

    explicit KeyCache(const char* name)
    {
        // NETTLE_8 is the version libarchive was linked against; any other is taken too.
        m_real = reinterpret_cast<Setter>(dlvsym(RTLD_NEXT, name, "NETTLE_8"));
        if (!m_real)
            m_real = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, name));
        if (!m_real)
            std::abort(); // only reachable when nettle is not loaded, so nobody could call us
    }

    void set(Ctx* ctx, const uint8_t* key)
    {
        if (m_valid && std::memcmp(key, m_key, KeySize) == 0 &&
            std::memcmp(ctx, &m_expanded, sizeof(Ctx)) == 0)
            return;
        m_real(ctx, key);
        std::memcpy(m_key, key, KeySize);
        std::memcpy(&m_expanded, ctx, sizeof(Ctx));
        m_valid = true;
    }

private:
    Setter m_real = nullptr;
    bool m_valid = false;
    uint8_t m_key[KeySize] = {};
    Ctx m_expanded{};
};

} // namespace

extern "C" void nettle_aes128_set_encrypt_key(struct aes128_ctx* ctx, const uint8_t* key)
{
    thread_local KeyCache<aes128_ctx, AES128_KEY_SIZE> cache("nettle_aes128_set_encrypt_key");
    cache.set(ctx, key);
}

extern "C" void nettle_aes192_set_encrypt_key(struct aes192_ctx* ctx, const uint8_t* key)
{
    thread_local KeyCache<aes192_ctx, AES192_KEY_SIZE> cache("nettle_aes192_set_encrypt_key");
    cache.set(ctx, key);
}

extern "C" void nettle_aes256_set_encrypt_key(struct aes256_ctx* ctx, const uint8_t* key)
{
    thread_local KeyCache<aes256_ctx, AES256_KEY_SIZE> cache("nettle_aes256_set_encrypt_key");
    cache.set(ctx, key);
}

namespace kelra::detail {

void LinkAesKeyCache()
{}

} // namespace kelra::detail
