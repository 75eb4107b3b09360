// The settings grid of a new client: its header, the captions of the 46
// settings and their defaults (the file-transfer directory is the working
// directory when the client is added).
#ifndef TESSIVAR_CONFIG_SETTINGS_DEFAULTS_H
#define TESSIVAR_CONFIG_SETTINGS_DEFAULTS_H

namespace tessivar {

class TForm2;

void WriteSettingsDefaults(TForm2 &form);

}  // namespace tessivar

#endif
