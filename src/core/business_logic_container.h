#pragma once

// The container of the business objects, and the process-wide slot that holds the current
// container with its module-level accessors.
//
// The application controller installs a new container with set_container() before anything
// else and later takes the business objects from it through the accessors below.

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "core/interfaces/business_logic_container.h"
#include "core/interfaces/contracts.h"

namespace dorvella {

class ConfigurationBusinessLogic;
class AgentBusinessLogic;
class TextProcessingBusinessLogic;

// Keyed by contract type; a singleton registration wins over a factory for the same contract,
// and registering a contract again replaces the earlier registration of the same kind.
// Used from the main thread only: not internally locked.
class BusinessLogicContainer : public IBusinessLogicContainer {
public:
    // Registers a new ConfigurationBusinessLogic, AgentBusinessLogic and
    // TextProcessingBusinessLogic as the singletons of their contracts.
    BusinessLogicContainer();

    std::shared_ptr<ConfigurationBusinessLogic> get_configuration_manager();
    std::shared_ptr<AgentBusinessLogic> get_agent_business_logic();
    std::shared_ptr<TextProcessingBusinessLogic> get_text_processing_logic();

protected:
    void register_singleton_erased(const ContractKey& contract, ErasedInstance instance) override;
    void register_transient_erased(const ContractKey& contract, ErasedFactory factory) override;
    ErasedInstance resolve_erased(const ContractKey& contract,
                                  const ErasedFactory& make_default) override;
    bool is_registered_erased(const ContractKey& contract) const override;

private:
    std::unordered_map<std::type_index, ErasedInstance> singletons_;
    std::unordered_map<std::type_index, ErasedFactory> factories_;
};

// The current container; a new BusinessLogicContainer is created and installed when the slot
// is empty.
std::shared_ptr<IBusinessLogicContainer> get_container();
// Installs `container`, replacing the current one (nullptr empties the slot).
void set_container(std::shared_ptr<IBusinessLogicContainer> container);

// get_container()->resolve<C>().
template <typename C>
std::shared_ptr<ContractObject<C>> resolve() {
    return get_container()->template resolve<C>();
}

// The three business objects of the current container.
std::shared_ptr<ConfigurationBusinessLogic> get_configuration_manager();
std::shared_ptr<AgentBusinessLogic> get_agent_business_logic();
std::shared_ptr<TextProcessingBusinessLogic> get_text_processing_logic();

}  // namespace dorvella
