#include "mailcore.h"
