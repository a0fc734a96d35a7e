#pragma once
// The root of the component tree: an owner destroys the components it owns
// together with itself, newest first.
#include <algorithm>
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
    explicit TComponent(TComponent* owner) : owner_(owner) {
        if (owner_ != nullptr) owner_->owned_.emplace_back(this);
    }
    ~TComponent() override {
        DestroyComponents();
        // A component whose constructor failed is destroyed before its owner:
        // the owner must not delete it a second time.
        if (owner_ != nullptr) owner_->Forget(this);
    }

protected:
    // Owners whose components refer to their own members call this first
    // thing in their destructor.
    void DestroyComponents() {
        std::vector<std::unique_ptr<TComponent>> owned = std::move(owned_);
        owned_.clear();
        while (!owned.empty()) owned.pop_back();
    }

private:
    void Forget(TComponent* component) {
        const auto found = std::find_if(owned_.begin(), owned_.end(),
                                        [component](const auto& owned) { return owned.get() == component; });
        if (found == owned_.end()) return;
        static_cast<void>(found->release());
        owned_.erase(found);
    }

    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> owned_;
};
