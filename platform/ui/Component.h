#pragma once
// The root of the component tree: an owner destroys the components it owns
// together with itself, newest first.
#include <memory>
#include <vector>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    // With an owner, the new component belongs to it: create it with new and
    // never delete it yourself. Without one, the creator owns it.
    explicit TComponent(TComponent* owner) {
        if (owner != nullptr) owner->owned_.emplace_back(this);
    }
    ~TComponent() override { DestroyComponents(); }

protected:
    // Owners whose components refer to their own members call this first
    // thing in their destructor.
    void DestroyComponents() {
        while (!owned_.empty()) owned_.pop_back();
    }

private:
    std::vector<std::unique_ptr<TComponent>> owned_;
};
