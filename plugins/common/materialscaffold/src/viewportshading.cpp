/*
 * Switches a material between two viewport shading models, stored as one material flag: 0 when
 * clear, 1 for hardware shading. Viewport events for the owner, and every accepted model change,
 * force a full redraw.
 */
#include "materialscaffold/viewportshading.h"

#include "max/interface.h"
#include "max/notify.h"

namespace KaloMaterials {

SkeletonViewportShading::SkeletonViewportShading(Mtl &m, const MCHAR *file) : owner(m), shaderFileName(file) {
	RegisterNotification(&SkeletonViewportShading::onViewportEvent, this, NOTIFY_VIEWPORT_SHADING_EVENT);
}

SkeletonViewportShading::~SkeletonViewportShading() {
	// Must match the constructor's registration, or the event would call into a destroyed object.
	UnRegisterNotification(&SkeletonViewportShading::onViewportEvent, this, NOTIFY_VIEWPORT_SHADING_EVENT);
}

void SkeletonViewportShading::onViewportEvent(void *param, NotifyInfo *info) {
	auto *self = static_cast<SkeletonViewportShading *>(param);
	// Events for other materials are ignored.
	if (self && info && info->callParam == &self->owner) GetCOREInterface()->ForceCompleteRedraw();
}

bool SkeletonViewportShading::IsShadingModelSupported(int model) const {
	return model == 0 || (model == 1 && retainedModeViewport);
}

int SkeletonViewportShading::GetCurrentShadingModel() const { return owner.TestMtlFlag(kMtlHardwareShading) ? 1 : 0; }

bool SkeletonViewportShading::SetCurrentShadingModel(int model) {
	if (model != 0 && model != 1) return false;
	owner.SetMtlFlag(kMtlHardwareShading, model == 1);
	if (CustAttribContainer *cc = owner.GetCustAttribContainer()) {
		for (int i = 0; i < cc->GetNumCustAttribs(); i++) {
			CustAttrib *ca = cc->GetCustAttrib(i);
			if (!ca || !ca->GetInterface(kShadingModelAttribute)) continue;
			// Only the first attribute with this interface is considered, and it takes the model
			// only if its CheckState is zero.
			if (!ca->CheckState()) ca->SetState(model);
			break;
		}
	}
	GetCOREInterface()->ForceCompleteRedraw();
	return true;
}

void SkeletonViewportShading::proc(ILoad *) {
	if (retainedModeViewport) return;
	// A material saved with hardware shading opens in a legacy viewport with
	// plain texture display instead.
	if (owner.TestMtlFlag(kMtlHardwareShading)) {
		// Copied before the next line clears the texture display flag.
		owner.SetMtlFlag(kMtlPlainTextureDisplay, owner.TestMtlFlag(kMtlTextureDisplay));
		owner.ClearMtlFlag(kMtlHardwareShading | kMtlTextureDisplay);
	}
}

BaseInterface *SkeletonViewportShading::viewportInterface(Interface_ID id) {
	// The cast matters: the caller receives a BaseInterface pointer and needs that base's address.
	if (id == IMATERIAL_VIEWPORT_SHADING_INTERFACE) return static_cast<IMaterialViewportShading *>(this);
	return nullptr;
}

} // namespace KaloMaterials
