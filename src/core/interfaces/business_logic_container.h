#pragma once

// The contract of the container that holds the business objects, keyed by contract type.
//
//     container.register_singleton<IAgentBusinessLogic>(std::make_shared<AgentBusinessLogic>());
//     container.register_transient<Widget>([] { return std::make_shared<Widget>(42); });
//     std::shared_ptr<AgentBusinessLogic> agents = container.resolve<IAgentBusinessLogic>();
//
// The typed operations are templates over a small type-erased core that implementations
// override; the template is what pairs a contract with its object type, so a key can never
// be resolved to an object of another type.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "core/interfaces/contracts.h"

namespace dorvella {

// A readable (demangled) name of a type, such as "dorvella::IAgentBusinessLogic".
std::string readable_type_name(const std::type_info& type);

// Identity of a contract: its type, and its readable name for error messages.
struct ContractKey {
    std::type_index type;
    std::string name;

    template <typename C>
    static ContractKey of() {
        return ContractKey{std::type_index(typeid(C)), readable_type_name(typeid(C))};
    }
};

// Raised by resolve when nothing can be produced for a contract:
// "No registration found for type: {interface_type}".
class ResolutionError : public std::runtime_error {
public:
    explicit ResolutionError(const std::string& interface_type);
    const std::string& interface_type() const { return interface_type_; }

private:
    std::string interface_type_;
};

class IBusinessLogicContainer {
public:
    using ErasedInstance = std::shared_ptr<void>;
    using ErasedFactory = std::function<ErasedInstance()>;

    virtual ~IBusinessLogicContainer() = default;

    // From now on resolving C yields this same instance. A null instance is refused with
    // std::invalid_argument.
    template <typename C>
    void register_singleton(std::shared_ptr<ContractObject<C>> instance) {
        if (!instance) {
            throw std::invalid_argument("Null instance for type: " + readable_type_name(typeid(C)));
        }
        register_singleton_erased(ContractKey::of<C>(), std::move(instance));
    }

    // From now on resolving C calls the factory and yields a new object each time. An empty
    // factory is refused with std::invalid_argument.
    template <typename C>
    void register_transient(std::function<std::shared_ptr<ContractObject<C>>()> factory) {
        if (!factory) {
            throw std::invalid_argument("Empty factory for type: " + readable_type_name(typeid(C)));
        }
        register_transient_erased(
            ContractKey::of<C>(),
            [factory = std::move(factory)]() -> ErasedInstance { return factory(); });
    }

    // The singleton of C, else a new object from C's factory, else (when C is itself a
    // concrete class that can be made without arguments) a new unregistered C. Throws
    // ResolutionError otherwise.
    template <typename C>
    std::shared_ptr<ContractObject<C>> resolve() {
        using Object = ContractObject<C>;
        ErasedFactory make_default;
        if constexpr (std::is_same_v<Object, C> && std::is_default_constructible_v<C>) {
            make_default = []() -> ErasedInstance { return std::make_shared<C>(); };
        }
        return std::static_pointer_cast<Object>(resolve_erased(ContractKey::of<C>(), make_default));
    }

    // True when C has a singleton or a factory registered.
    template <typename C>
    bool is_registered() const {
        return is_registered_erased(ContractKey::of<C>());
    }

protected:
    virtual void register_singleton_erased(const ContractKey& contract,
                                           ErasedInstance instance) = 0;
    virtual void register_transient_erased(const ContractKey& contract, ErasedFactory factory) = 0;
    // `make_default` is empty when the contract cannot be made without a registration.
    virtual ErasedInstance resolve_erased(const ContractKey& contract,
                                          const ErasedFactory& make_default) = 0;
    virtual bool is_registered_erased(const ContractKey& contract) const = 0;
};

}  // namespace dorvella
