/*
 * Exercises a dependency container that maps a type to a shared object or to a factory, and the
 * process-wide slot that holds one such container. Resolving looks for a singleton first, then for
 * a factory, then default-constructs a concrete type, and otherwise throws ResolutionError. The
 * local types below each hit one of these paths. Tests of the slot go through a fixture that
 * empties it before and after, because that state outlives a single test.
 */
#include "core/business_logic_container.h"

#include <gtest/gtest.h>

#include "config/configuration_business_logic.h"
#include "core/business/agent_business_logic.h"
#include "core/business/text_processing_business_logic.h"

namespace dorvella_container_test {

using namespace dorvella;

// A concrete class that can be made without arguments.
struct Counter {
    // The default of 0 tells a freshly made Counter from a registered one, whose tests use 5 or 3.
    // The type has to stay an aggregate for Counter{5} to compile.
    int value = 0;
};

// A concrete class that cannot.
struct NeedsArgument {
    // Declaring this constructor removes the implicit default one, so the container cannot make
    // the type until a factory supplies the argument.
    explicit NeedsArgument(int v) : value(v) {}
    int value;
};

// A contract that objects implement.
struct IGreeter {
    virtual ~IGreeter() = default;
    // Being pure virtual, this makes the type abstract, so resolving it without a registration has
    // to fail.
    virtual std::string greet() const = 0;
};

struct Greeter : IGreeter {
    explicit Greeter(std::string word) : word_(std::move(word)) {}
    std::string greet() const override { return word_; }
    std::string word_;
};

TEST(BusinessLogicContainerTest, HoldsTheThreeBusinessObjects) {
    BusinessLogicContainer container;
    EXPECT_TRUE(container.is_registered<IConfigurationManager>());
    EXPECT_TRUE(container.is_registered<IAgentBusinessLogic>());
    EXPECT_TRUE(container.is_registered<ITextProcessingBusinessLogic>());

    const auto configuration = container.get_configuration_manager();
    const auto agents = container.get_agent_business_logic();
    const auto processing = container.get_text_processing_logic();
    ASSERT_NE(configuration, nullptr);
    ASSERT_NE(agents, nullptr);
    ASSERT_NE(processing, nullptr);
    // Singletons: the same object every time, and the real business objects.
    EXPECT_EQ(container.resolve<IConfigurationManager>(), configuration);
    EXPECT_EQ(container.resolve<IAgentBusinessLogic>(), agents);
    EXPECT_EQ(container.resolve<ITextProcessingBusinessLogic>(), processing);
    EXPECT_TRUE(agents->validate_agent_name("translation"));
    // Its own configuration object, with no sections of its own yet.
    EXPECT_TRUE(configuration->get_section_names().empty());
    // The section is defined through one pointer and read through a second lookup, which works
    // only if both reach the same object.
    configuration->define_section("ui");
    EXPECT_TRUE(container.get_configuration_manager()->has_section("ui"));

    // Each container has its own objects.
    BusinessLogicContainer other;
    EXPECT_NE(other.get_agent_business_logic(), agents);
}

TEST(BusinessLogicContainerTest, SingletonsAndFactories) {
    BusinessLogicContainer container;
    EXPECT_FALSE(container.is_registered<IGreeter>());

    int made = 0;
    // The counter is captured by reference and shows when the factory runs: the first greeting is
    // "hi 1", so registering did not call it, and each resolve calls it once.
    container.register_transient<IGreeter>([&made] {
        ++made;
        return std::make_shared<Greeter>("hi " + std::to_string(made));
    });
    EXPECT_TRUE(container.is_registered<IGreeter>());
    const auto first = container.resolve<IGreeter>();
    const auto second = container.resolve<IGreeter>();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->greet(), "hi 1");
    EXPECT_EQ(second->greet(), "hi 2");

    // Registering again replaces the factory.
    container.register_transient<IGreeter>([] { return std::make_shared<Greeter>("hello"); });
    EXPECT_EQ(container.resolve<IGreeter>()->greet(), "hello");

    // A singleton wins over the factory, and a later singleton replaces the earlier one.
    const auto fixed = std::make_shared<Greeter>("fixed");
    // Precedence goes by the kind of registration, not by its order: the singleton wins over the
    // factory registered before it here and over the one registered after it below.
    container.register_singleton<IGreeter>(fixed);
    EXPECT_EQ(container.resolve<IGreeter>(), fixed);
    const auto replacement = std::make_shared<Greeter>("replacement");
    container.register_singleton<IGreeter>(replacement);
    EXPECT_EQ(container.resolve<IGreeter>(), replacement);
    // ... also when the factory is registered after the singleton.
    container.register_transient<IGreeter>([] { return std::make_shared<Greeter>("late"); });
    EXPECT_EQ(container.resolve<IGreeter>(), replacement);
    // Still 2, so the replaced factory was not called again by any of the later lookups.
    EXPECT_EQ(made, 2);
}

TEST(BusinessLogicContainerTest, ReplacingABusinessObject) {
    BusinessLogicContainer container;
    auto custom = std::make_shared<AgentBusinessLogic>();
    custom->update_agent_definition("summary", {.name = "summary", .prompt = "s"});
    container.register_singleton<IAgentBusinessLogic>(custom);
    // The named getter has to see the new registration; a pointer to the built-in object kept from
    // construction would fail here.
    EXPECT_EQ(container.get_agent_business_logic(), custom);
}

TEST(BusinessLogicContainerTest, UnregisteredConcreteTypeIsMadeFreshEachTime) {
    BusinessLogicContainer container;
    // Both objects are kept alive together, so their addresses must differ if they are separate.
    // Had the first been released, the second could have reused its address.
    const auto a = container.resolve<Counter>();
    const auto b = container.resolve<Counter>();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // Making an object on demand leaves no registration behind.
    EXPECT_FALSE(container.is_registered<Counter>());
}

TEST(BusinessLogicContainerTest, UnresolvableContractsFailWithTheirName) {
    BusinessLogicContainer container;
    // Turns the expected exception into its message. A call that does not throw yields "<no
    // error>" and shows up as a plain mismatch, while an exception of another type escapes and
    // fails the test.
    const auto message_of = [&](auto resolve) -> std::string {
        try {
            resolve();
        } catch (const ResolutionError& e) {
            return e.what();
        }
        return "<no error>";
    };
    // The message carries the fully qualified type name, so moving these helper types to another
    // namespace changes the expected texts.
    EXPECT_EQ(message_of([&] { container.resolve<NeedsArgument>(); }),
              "No registration found for type: dorvella_container_test::NeedsArgument");
    EXPECT_EQ(message_of([&] { container.resolve<IGreeter>(); }),
              "No registration found for type: dorvella_container_test::IGreeter");

    container.register_transient<NeedsArgument>([] { return std::make_shared<NeedsArgument>(7); });
    EXPECT_EQ(container.resolve<NeedsArgument>()->value, 7);
}

TEST(BusinessLogicContainerTest, RefusesEmptyRegistrations) {
    BusinessLogicContainer container;
    EXPECT_THROW(container.register_singleton<IGreeter>(nullptr), std::invalid_argument);
    // The braces give an empty factory, which is refused at registration instead of failing at the
    // first resolve.
    EXPECT_THROW(container.register_transient<IGreeter>({}), std::invalid_argument);
    // A refused registration must leave no entry behind.
    EXPECT_FALSE(container.is_registered<IGreeter>());
}

TEST(BusinessLogicContainerTest, FactoryMayUseTheContainer) {
    BusinessLogicContainer container;
    // The factory registers and resolves on the container that is running it, so the container
    // must not hold a non-recursive lock during the call. The result "5" shows that the nested
    // registration took effect; a default-made Counter would give "0".
    container.register_transient<IGreeter>([&container] {
        container.register_singleton<Counter>(std::make_shared<Counter>(Counter{5}));
        return std::make_shared<Greeter>(std::to_string(container.resolve<Counter>()->value));
    });
    EXPECT_EQ(container.resolve<IGreeter>()->greet(), "5");
}

// The process-wide slot; each test leaves an empty slot behind.
class GlobalContainerTest : public ::testing::Test {
protected:
    // Clearing here as well as in TearDown protects against a container that some test outside
    // this fixture left in the slot.
    void SetUp() override { set_container(nullptr); }
    void TearDown() override { set_container(nullptr); }
};

TEST_F(GlobalContainerTest, CreatedOnFirstUseAndKept) {
    const auto first = get_container();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_container(), first);
    EXPECT_EQ(get_agent_business_logic(), get_agent_business_logic());
    EXPECT_NE(get_configuration_manager(), nullptr);
    EXPECT_NE(get_text_processing_logic(), nullptr);
}

TEST_F(GlobalContainerTest, SetContainerReplacesTheCurrentOne) {
    // Holding this pointer keeps the old container alive after it is replaced, so the later
    // inequality checks cannot be upset by a reused address.
    const auto original = get_container();
    auto other = std::make_shared<BusinessLogicContainer>();
    set_container(other);
    EXPECT_EQ(get_container(), other);
    EXPECT_NE(get_container(), original);

    // The free functions have to follow the current container; objects remembered from the
    // original one would differ.
    EXPECT_EQ(get_agent_business_logic(), other->get_agent_business_logic());
    EXPECT_EQ(get_configuration_manager(), other->get_configuration_manager());
    EXPECT_EQ(get_text_processing_logic(), other->get_text_processing_logic());

    // Registered on the container itself and read through the free resolve. Without forwarding to
    // this container the value would be the default 0.
    other->register_singleton<Counter>(std::make_shared<Counter>(Counter{3}));
    EXPECT_EQ(resolve<Counter>()->value, 3);
    EXPECT_THROW(resolve<NeedsArgument>(), ResolutionError);

    // Emptying the slot makes the next call create a new container.
    set_container(nullptr);
    const auto fresh = get_container();
    EXPECT_NE(fresh, other);
    EXPECT_NE(fresh, original);
}

}  // namespace dorvella_container_test
