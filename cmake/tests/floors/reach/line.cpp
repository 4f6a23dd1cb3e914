// Climbs out of its module's folder by a relative include.
#include "../empty.cpp"
