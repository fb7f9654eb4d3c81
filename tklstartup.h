#pragma once

class QApplication;

// The application as the launcher sets it up: its built-in artwork, the title
// "TK Launcher", and the style, font and icon of every window.
void tklInitApplication(QApplication &app);

// The whole run of the launcher: the application object, the main window
// made with its saved options, the hidden title chooser and the event loop.
// Returns the exit code: 0, or 217 when the main window could not be made
// and the user chose OK.
int tklMain(int argc, char **argv);
