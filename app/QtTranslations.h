// Qt's own texts (the context menus of text fields, the standard buttons of
// message boxes, the file dialog) in the interface's language: the German
// catalogue of Debian's qt6-translations-l10n while German is chosen, Qt's
// built-in English otherwise.
#pragma once

// Installs Qt's German translation for language 1 and removes it for any
// other; false when German was asked and no catalogue could be loaded (Qt's
// texts then stay English).
bool UseQtTranslations(int language);
