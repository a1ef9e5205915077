#include "utils/logging.h"
