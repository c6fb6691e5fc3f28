#include "saber/lightsaber.h"

#include "platform/engine.h"

void lightsaber::start() { lineRend = getComponent<tb::LineRenderer>(); }

void lightsaber::update() {
    lineRend->setPosition(0, startPos->position());
    lineRend->setPosition(1, endPos->position());
    float dt = tb::deltaTime();
    textureOffset -= dt + dt;
    if (textureOffset < -10) textureOffset += 10;
    // The shared material: every line that uses it scrolls with the blade.
    lineRend->sharedMaterials[1]->mainTextureOffset = tb::Vec2{textureOffset, 0};
}
