#pragma once

// Makes the dynamic value type usable in queued Qt signals and in QVariant.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include "utils/value.h"

Q_DECLARE_METATYPE(dorvella::Value)
Q_DECLARE_METATYPE(dorvella::ValueMap)

namespace dorvella {

// Registers the types with Qt's meta-type system; safe to call more than once.
void register_value_metatypes();

inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string to_std_string(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace dorvella
