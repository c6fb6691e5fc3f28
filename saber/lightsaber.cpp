#include "saber/lightsaber.h"

#include "platform/engine.h"

void lightsaber::start() { lineRend = getComponent<tb::LineRenderer>(); }

void lightsaber::update() {
    const tb::GameObject& a = *startPos;
    const tb::GameObject& b = *endPos;
    // Setting points moves nothing and destroys nothing: the renderer once.
    tb::LineRenderer& line = *lineRend;
    if (a.parent() && a.parent() == b.parent()) {
        // The ends share the hand: its pose once, the same sums as each end's own.
        tb::Vec3 p;
        tb::Quat q;
        a.parent()->worldPose(p, q);
        line.setPosition(0, p + tb::rotate(q, a.localPosition));
        line.setPosition(1, p + tb::rotate(q, b.localPosition));
    } else {
        line.setPosition(0, a.position());
        line.setPosition(1, b.position());
    }
    float dt = tb::deltaTime();
    textureOffset -= dt + dt;
    if (textureOffset < -10) textureOffset += 10;
    // The shared material: every line that uses it scrolls with the blade.
    line.sharedMaterials[1]->mainTextureOffset = tb::Vec2{textureOffset, 0};
}
