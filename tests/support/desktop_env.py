"""The environment of a desktop of its own for a window under test or measurement."""

import os


def desktop_env(env, folder, session_bus=False, accessibility=False):
    """Gives `env` a home, configuration, data and cache in `folder`, a runtime folder there,
    no session bus (so that none is started on the window's behalf, to outlive it) unless
    `session_bus` keeps the one `env` names, and no accessibility bus to look for on it unless
    `accessibility` asks for it (on that session bus). Changes and returns `env`."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "NO_AT_BRIDGE": "1",
    })
    if accessibility:
        del env["NO_AT_BRIDGE"]
    if not session_bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, "no-bus")
    return env
