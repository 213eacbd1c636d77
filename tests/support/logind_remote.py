# SPDX-License-Identifier: LGPL-3.0-or-later
'''dbusmock's logind as its default policy answers a remote or inactive session: the lid
switch and the power keys are refused, sleep, shutdown and idle are granted.'''

import dbus

from dbusmock.templates import logind as _logind
from dbusmock.templates.logind import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import


@dbus.service.method(MAIN_IFACE, in_signature='ssss', out_signature='h')
def Inhibit(self, what, who, why, mode):
    if 'handle-' in what:
        raise dbus.exceptions.DBusException(
            'Permission denied', name='org.freedesktop.DBus.Error.AccessDenied')
    return _logind.Inhibit(self, what, who, why, mode)
