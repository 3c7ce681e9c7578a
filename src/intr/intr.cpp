#include "intr.h"
