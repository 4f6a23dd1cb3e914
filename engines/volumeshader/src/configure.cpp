// The configuration of a shader for a frame.
#include "volumeshader/configure.h"

#include "volumegrid/framedata.h"
#include "volumegrid/torvinparams.h"

int configureShader(TorvinParams& params, VolumeShader& shader, TorvinFrame::TorvinFrameData* frame,
                    const KUtils::Transform& worldToGrid, double time, bool noDisplacement, bool nested) {
  // Cleared before the settings are transferred, so that a slot left unbound ends up with a null
  // channel below instead of last frame's index.
  for (int& c : shader.boundChannels) c = -1;
  shader.solidBelow = false;
  const int bits = params.transferShaderSettings(shader, frame, time, noDisplacement);
  shader.shadedRequestBits = bits;
  const int earg = params.getInt("earg", 0), darg = params.getInt("darg", 0);
  // Value 4 counts only when the matching texture exists; other non-zero values need none.
  shader.setMode(0, 0, earg != 0 && (earg != 4 || shader.hasTexture(0)));
  shader.setMode(0, 1, darg != 0 && (darg != 4 || shader.hasTexture(1)));
  shader.smokeColourFromGrid = darg == 6 ? 1 : 0;
  shader.setMode(2, 4, true);
  for (int i = 0; i < 7; i++)
    shader.channels[i] = frame && shader.boundChannels[i] >= 0 ? frame->channelData(shader.boundChannels[i]) : nullptr;
  // Without a frame the buffers are released, yet the request bits are still returned.
  if (!frame) {
    shader.freeBuffers();
    return bits;
  }
  shader.setTransforms(worldToGrid, nullptr);
  shader.InitVolume(frame->res);
  // Comes last because the displacement reads, and may replace, the channel pointers set above.
  if (!noDisplacement && params.getInt("displacement", 0) != 0 && shader.displacementMultiplier != 0.0f)
    shader.prepareDisplacement(nested);
  return bits;
}
