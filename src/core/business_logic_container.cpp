/*
 * Stores shared instances and factories by contract type and answers lookups from them, falling
 * back to a default supplied by the caller. A separate slot, guarded by its own mutex, holds the
 * container in use for the whole process. The free accessors read that slot on every call, so
 * after set_container they reach the objects of the new container, while pointers obtained earlier
 * still refer to the old ones.
 */
#include "core/business_logic_container.h"

#include <mutex>
#include <utility>

#include "config/configuration_business_logic.h"
#include "core/business/agent_business_logic.h"
#include "core/business/text_processing_business_logic.h"

namespace dorvella {

// All three objects are built here, not on first use, so they exist as soon as the container does.
BusinessLogicContainer::BusinessLogicContainer() {
    register_singleton<IConfigurationManager>(std::make_shared<ConfigurationBusinessLogic>());
    register_singleton<IAgentBusinessLogic>(std::make_shared<AgentBusinessLogic>());
    register_singleton<ITextProcessingBusinessLogic>(
        std::make_shared<TextProcessingBusinessLogic>());
}

std::shared_ptr<ConfigurationBusinessLogic> BusinessLogicContainer::get_configuration_manager() {
    return resolve<IConfigurationManager>();
}

std::shared_ptr<AgentBusinessLogic> BusinessLogicContainer::get_agent_business_logic() {
    return resolve<IAgentBusinessLogic>();
}

std::shared_ptr<TextProcessingBusinessLogic> BusinessLogicContainer::get_text_processing_logic() {
    return resolve<ITextProcessingBusinessLogic>();
}

void BusinessLogicContainer::register_singleton_erased(const ContractKey& contract,
                                                       ErasedInstance instance) {
    singletons_.insert_or_assign(contract.type, std::move(instance));
}

void BusinessLogicContainer::register_transient_erased(const ContractKey& contract,
                                                       ErasedFactory factory) {
    factories_.insert_or_assign(contract.type, std::move(factory));
}

// Looks for a singleton, then a factory, then the caller's default. Only the singleton is shared
// between calls; what a factory or the default returns is not stored, so the next call runs it
// again.
IBusinessLogicContainer::ErasedInstance BusinessLogicContainer::resolve_erased(
    const ContractKey& contract, const ErasedFactory& make_default) {
    if (auto it = singletons_.find(contract.type); it != singletons_.end()) {
        return it->second;
    }
    if (auto it = factories_.find(contract.type); it != factories_.end()) {
        // A copy: the factory may register or resolve other contracts while it runs.
        const ErasedFactory factory = it->second;
        return factory();
    }
    if (make_default) {
        return make_default();
    }
    // The type is the lookup key; the name serves only this error.
    throw ResolutionError(contract.name);
}

bool BusinessLogicContainer::is_registered_erased(const ContractKey& contract) const {
    // A caller's default does not count, so a contract reported as unregistered here may still
    // resolve.
    return singletons_.contains(contract.type) || factories_.contains(contract.type);
}

// ---- the process-wide slot ------------------------------------------------------------------

namespace {

struct ContainerSlot {
    std::mutex mutex;
    std::shared_ptr<IBusinessLogicContainer> container;
};

ContainerSlot& slot() {
    // Never destroyed: the container lives until the process ends, and objects taken from it
    // may still be in use while other statics are torn down.
    static auto* const instance = new ContainerSlot;
    return *instance;
}

}  // namespace

std::shared_ptr<IBusinessLogicContainer> get_container() {
    ContainerSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // The lock is held while the new container and its business objects are constructed, so their
    // constructors must not call get_container() or set_container(): the mutex is not recursive.
    if (!s.container) {
        s.container = std::make_shared<BusinessLogicContainer>();
    }
    return s.container;
}

void set_container(std::shared_ptr<IBusinessLogicContainer> container) {
    ContainerSlot& s = slot();
    std::shared_ptr<IBusinessLogicContainer> previous;
    {
        std::lock_guard lock(s.mutex);
        // Releasing the last reference runs destructors, which could deadlock if they came back to
        // the slot while it was locked.
        previous = std::exchange(s.container, std::move(container));
    }
    // `previous` is released here, outside the lock.
}

std::shared_ptr<ConfigurationBusinessLogic> get_configuration_manager() {
    return resolve<IConfigurationManager>();
}

std::shared_ptr<AgentBusinessLogic> get_agent_business_logic() {
    return resolve<IAgentBusinessLogic>();
}

std::shared_ptr<TextProcessingBusinessLogic> get_text_processing_logic() {
    return resolve<ITextProcessingBusinessLogic>();
}

}  // namespace dorvella
