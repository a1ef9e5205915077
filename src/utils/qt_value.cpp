/*
 * Registers both value types with Qt under their fully qualified names.
 */
#include "utils/qt_value.h"

namespace dorvella {

void register_value_metatypes() {
    qRegisterMetaType<Value>("dorvella::Value");
    qRegisterMetaType<ValueMap>("dorvella::ValueMap");
}

}  // namespace dorvella
