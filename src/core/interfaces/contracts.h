#pragma once

// Contract identities: the keys under which the business objects are registered in and
// resolved from the container. A contract is never instantiated and nothing is called through
// it; `object_type` names the class of the object registered under it, which callers then use
// through its own operations.

namespace dorvella {

class ConfigurationBusinessLogic;
class AgentBusinessLogic;
class TextProcessingBusinessLogic;

struct IConfigurationManager {
    using object_type = ConfigurationBusinessLogic;
    IConfigurationManager() = delete;
};

struct IAgentBusinessLogic {
    using object_type = AgentBusinessLogic;
    IAgentBusinessLogic() = delete;
};

struct ITextProcessingBusinessLogic {
    using object_type = TextProcessingBusinessLogic;
    ITextProcessingBusinessLogic() = delete;
};

// The class of the object resolved for contract C: C::object_type when C declares one (the
// contract identities above), else C itself (any other type used as its own key).
template <typename C>
struct contract_traits {
    using object_type = C;
};

template <typename C>
requires requires {
    typename C::object_type;
}
struct contract_traits<C> {
    using object_type = typename C::object_type;
};

template <typename C>
using ContractObject = typename contract_traits<C>::object_type;

}  // namespace dorvella
