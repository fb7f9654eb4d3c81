#pragma once

#include <QObject>
#include <QString>

enum TShowWindowOptions { swoNone, swoShowNormal };
enum TProcessPriority { ppNormal };
enum TStartupOption { suoUseFillAttribute = 0x1 };

// Starts one of the engine's programs from the working directory without
// waiting for it.
class TProcess : public QObject {
public:
    explicit TProcess(QObject *owner = nullptr) : QObject(owner) {}

    // A bare file name, taken from the working directory: never looked up on
    // a search path, no extension added.
    QString ApplicationName;
    // Stored exactly; split at runs of blanks into the program's arguments,
    // its first word becoming argv[0].
    QString CommandLine;

    // Kept as settings only: on Linux a started program has no show mode,
    // console fill attribute or priority class to ask for.
    TShowWindowOptions ShowWindow = swoNone;
    int StartupOptions = 0;
    int FillAttribute = 0;
    TProcessPriority Priority = ppNormal;

    // Returns as soon as the process exists. The child runs in a session of
    // its own, outlives the launcher and never stays a zombie. When the
    // system refuses, raises EPlatformError with
    // "Failed to execute <CommandLine> : <errno>".
    void Execute();
};
