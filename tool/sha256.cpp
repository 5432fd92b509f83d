#include "tool/sha256.h"
