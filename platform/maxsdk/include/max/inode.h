#pragma once
#include "max/scene/inode.h"
