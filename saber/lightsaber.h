// Draws the blade as a line between two anchors, its texture running along it.
#pragma once

#include "platform/object.h"
#include "platform/render.h"

class lightsaber : public tb::Component {
public:
    tb::ObjRef startPos;
    tb::ObjRef endPos;

    void start() override;
    void update() override;

    float offset() const { return textureOffset; }

private:
    tb::Ref<tb::LineRenderer> lineRend;
    float textureOffset = 0;
};
