// Ownership of GLib references. A GRef owns one reference: adopt() takes a
// reference the caller was given ("transfer full"), retain() adds one to a
// borrowed object ("transfer none"). The plain-pointer aliases free GLib
// allocations with the matching function.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace velnor {

template <typename T>
class GRef {
public:
    GRef() = default;
    GRef(const GRef& other) : m_ptr(other.m_ptr)
    {
        if (m_ptr != nullptr) {
            g_object_ref(m_ptr);
        }
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef()
    {
        if (m_ptr != nullptr) {
            g_object_unref(m_ptr);
        }
    }

    [[nodiscard]] static GRef adopt(T* ptr)
    {
        GRef ref;
        ref.m_ptr = ptr;
        return ref;
    }
    [[nodiscard]] static GRef retain(T* ptr)
    {
        if (ptr != nullptr) {
            g_object_ref(ptr);
        }
        return adopt(ptr);
    }

    [[nodiscard]] T* get() const { return m_ptr; }
    [[nodiscard]] explicit operator bool() const { return m_ptr != nullptr; }
    // Gives the reference away, for APIs that take ownership.
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Moves a std::string into a GBytes without copying the bytes.
inline GBytes* bytes_from_string(std::string&& text)
{
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

} // namespace velnor
