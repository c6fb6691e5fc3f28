#include "spawn/doğum.h"

std::optional<std::string> doğum::şarkıismi;
