// The steps of the teardown that more than one export takes.
#pragma once

/// Terminates and deletes the wizard that the device checks made, if there is one; inside the host's code or off the
/// main thread that is put off as the setup wizard's destruction is. It is defined beside the device
/// checks; in a library built without them the symbol is null, and there is no such wizard to destroy.
[[gnu::weak, gnu::visibility("hidden")]] void DestroyDeviceCheckWizard();

/// Destroys, on the main thread, the clients whose destruction MMDestroyAudioCC put off and that are not destroyed yet.
/// Inside the host's code it does nothing.
void FinishDeferredDestructions();

/// Destroys the wizards whose destruction the destroy exports put off and that are not destroyed yet. Defined beside
/// the device checks, as DestroyDeviceCheckWizard is. Inside the host's code it does nothing.
[[gnu::weak, gnu::visibility("hidden")]] void FinishDeferredWizardDestructions();
