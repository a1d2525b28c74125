#!/usr/bin/python3
"""Plays a Wi-Fi network on python-dbusmock's NetworkManager template (on DBUS_SYSTEM_BUS_ADDRESS).

  play_network.py join SSID DOMAIN   a Wi-Fi link to SSID, primary, handing out DOMAIN
  play_network.py roam SSID          the same link moves to another access point named SSID
"""
import sys

import dbus

NM = 'org.freedesktop.NetworkManager'
ROOT = '/org/freedesktop/NetworkManager'
ACTIVE_IFACE = NM + '.Connection.Active'
ACTIVE = ROOT + '/ActiveConnection/a1'
DEVICE = ROOT + '/Devices/wlan0'
CONFIG = ROOT + '/IP4Config/1'

bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object(NM, ROOT), 'org.freedesktop.DBus.Mock')


def join(ssid, domain):
    device = manager.AddWiFiDevice('wlan0', 'wlan0', 100)
    point = manager.AddAccessPoint(device, 'ap1', ssid, '00:11:22:33:44:55', 2, 2412, 54000, 80, 0)
    connection = manager.AddWiFiConnection(device, 'c1', ssid, 'wpa-psk')
    active = manager.AddActiveConnection([device], connection, point, 'a1', 2)
    mock = dbus.Interface(bus.get_object(NM, ROOT), 'org.freedesktop.DBus.Mock')
    mock.AddObject(CONFIG, NM + '.IP4Config',
                   {'Domains': dbus.Array([domain], signature='s'), 'Searches': dbus.Array([], signature='s')},
                   dbus.Array([], signature='(ssss)'))
    dbus.Interface(bus.get_object(NM, active), 'org.freedesktop.DBus.Mock').AddProperty(
        ACTIVE_IFACE, 'Ip4Config', dbus.ObjectPath(CONFIG))
    mock.AddProperty(NM, 'PrimaryConnection', dbus.ObjectPath(active))


def roam(ssid):
    point = manager.AddAccessPoint(DEVICE, 'ap2', ssid, '00:11:22:33:44:66', 2, 2437, 54000, 70, 0)
    manager.SetProperty(ACTIVE, ACTIVE_IFACE, 'SpecificObject', dbus.ObjectPath(point))


if sys.argv[1] == 'join':
    join(sys.argv[2], sys.argv[3])
elif sys.argv[1] == 'roam':
    roam(sys.argv[2])
