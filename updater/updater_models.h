// Board models that some update steps single out; a board matches a name
// when its hardware version begins with it.
#ifndef ZARN_UPDATER_MODELS_H
#define ZARN_UPDATER_MODELS_H

// Boards whose factory partition carries the flash-image updater.
inline constexpr const char *kUpdtFlashUpdaterModels[] = {
    "NXM-R410",
    "NXM-R420",
    "NXM-R810",
    "NXM-R820",
};

// The board that takes the later firmware build gate whatever its board type.
inline constexpr const char kUpdtBiosLateGateModel[] = "NXM-T640";

#endif
