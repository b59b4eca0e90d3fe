#include "vantu_gui/panels/nodelisteditor.h"
