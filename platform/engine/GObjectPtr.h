#pragma once
// Owners for the engine's C objects. Whether a pointer's reference is taken
// over or added to is said at the point it is wrapped: Adopt or Retain.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

// The C string as text; NULL as the empty text.
inline std::string Text(const char* text) { return text != nullptr ? text : ""; }

template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result); a
    // floating reference is sunk first.
    static GRef Adopt(T* object) {
        if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
        return GRef(object);
    }
    // Adds a reference to an object someone else owns.
    static GRef Retain(T* object) {
        if (object != nullptr) g_object_ref(object);
        return GRef(object);
    }
    GRef(const GRef& other) : GRef(Retain(other.object_)) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_ != nullptr) g_object_unref(object_);
    }
    T* get() const { return object_; }
    // Hands the reference to the caller.
    T* Release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Lets go of the reference once the main loop is idle: for an object whose
// signal or callback is running now (the engine goes on using it after its
// handlers return), or one the engine needs until it has let go of a call.
template <typename T>
void ReleaseOnIdle(GRef<T> object) {
    if (!object) return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer held) -> gboolean {
            g_object_unref(held);
            return G_SOURCE_REMOVE;
        },
        object.Release(), nullptr);
}

// A reference that does not keep the object alive: Get() gives a strong
// reference while the object exists and an empty one once it is gone.
template <typename T>
class GWeak {
public:
    explicit GWeak(T* object) { g_weak_ref_init(&ref_, object); }
    GWeak(const GWeak& other) {
        GRef<T> held = other.Get();
        g_weak_ref_init(&ref_, held.get());
    }
    GWeak& operator=(const GWeak&) = delete;
    ~GWeak() { g_weak_ref_clear(&ref_); }
    GRef<T> Get() const { return GRef<T>::Adopt(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_)))); }

private:
    GWeakRef ref_;
};

// A GError filled by a call, freed with the holder.
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_ != nullptr) g_error_free(error_);
    }
    GError** out() { return &error_; }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    bool Cancelled() const { return g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
    const char* message() const { return error_ != nullptr ? error_->message : ""; }

private:
    GError* error_ = nullptr;
};

// Plain C structs with their own free functions.
template <typename T, void (*Free)(T*)>
struct CFree {
    void operator()(T* p) const {
        if (p != nullptr) Free(p);
    }
};
template <typename T, void (*Free)(T*)>
using CPtr = std::unique_ptr<T, CFree<T, Free>>;
