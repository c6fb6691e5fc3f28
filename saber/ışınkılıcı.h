// The blade: judges what it touches, keeps the score and the combo.
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "platform/ui.h"

class ışınkılıcı : public tb::Component {
public:
    static int32_t skor;
    // The combo multiplier lives in this label's text.
    tb::Ref<tb::Label> combotext;

    void start() override;
};
