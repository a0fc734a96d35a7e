#include "platform/ui/Component.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> destroyed;

class Part : public TComponent {
public:
    Part(TComponent* owner, std::string name, bool fail = false) : TComponent(owner), name_(std::move(name)) {
        if (fail) throw std::runtime_error("cannot start");
    }
    ~Part() override { destroyed.push_back(name_); }

private:
    std::string name_;
};

TEST(Component, AnOwnerDestroysWhatItOwnsNewestFirst) {
    destroyed.clear();
    {
        Part owner(nullptr, "owner");
        new Part(&owner, "first");
        auto* second = new Part(&owner, "second");
        new Part(second, "inner");
    }
    // Each destructor runs before the components it owns go.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"owner", "second", "inner", "first"}));
}

TEST(Component, AComponentWhoseConstructorFailedIsNotDestroyedTwice) {
    destroyed.clear();
    {
        Part owner(nullptr, "owner");
        new Part(&owner, "kept");
        EXPECT_THROW(new Part(&owner, "failed", true), std::runtime_error);
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"owner", "kept"}));
}

}  // namespace
