#include "saber/ışınkılıcı.h"

int32_t ışınkılıcı::skor = 0;

void ışınkılıcı::start() { skor = 0; }
