// The steps that MMDestroyAudioCC and MMDestroyAudioWizardCtrl share.
#pragma once

/// Terminates and deletes the wizard that the device checks made, if there is one. It is defined beside the device
/// checks; in a library built without them the symbol is null, and there is no such wizard to destroy.
[[gnu::weak, gnu::visibility("hidden")]] void DestroyDeviceCheckWizard();
