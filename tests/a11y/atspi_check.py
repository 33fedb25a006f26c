#!/usr/bin/python3
"""Drives Tavimor through its accessibility interface (AT-SPI), as a screen
reader or an automation tool does: every field, button, list and value of the
main window, of the lookup dialogs, of the Reset Password dialog and of the
BitLocker Recovery window must be found by its label and read.

Usage: atspi_check.py PROGRAM. The caller provides the display, the session
bus, the program's data folder (LOCALAPPDATA, HOME) with a saved connection
profile for the test domain controller, and DC_HOST, DC_BASEDN, DC_ADMIN,
DC_PASSWORD. Exits 0 when every check holds, 1 otherwise, 77 (skipped) when
the accessibility bus cannot be reached.
"""
import os
import subprocess
import sys
import time

SKIP = 77

try:
    import pyatspi
except ImportError:
    print("SKIPPED: python3-pyatspi is not installed")
    sys.exit(SKIP)

# Everything an operator fills in or chooses from.
FIELD_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_LIST,
               pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE, pyatspi.ROLE_COMBO_BOX,
               pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_SPIN_BUTTON}
TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY}
BUTTON_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def wait_for(what, probe, seconds=30):
    """probe() until it gives something; the tree may change while it is read."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except LookupError:
            raise
        except Exception:  # an object that went away between two calls
            found = None
        if found:
            return found
        time.sleep(0.25)
    raise TimeoutError("timed out waiting for " + what)


def walk(node):
    """The node and everything below it."""
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def targets(node, relation_type):
    found = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            found += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return found


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def path_of(node):
    parts = []
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        parts.append("%s '%s'" % (node.getRoleName(), node.name))
        node = node.parent
    return " < ".join(parts)


def label_names(nodes):
    return {n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name.strip()}


def check_window(window, what):
    """Every field, button and list below `window` has a name, found by its label; text can be read."""
    nodes = list(walk(window))
    labels = label_names(nodes)
    counts = {"fields": 0, "buttons": 0}
    for node in nodes:
        role = node.getRole()
        if role in FIELD_ROLES:
            counts["fields"] += 1
            name = node.name.strip()
            if not name:
                fail("%s: a %s has no name: %s" % (what, node.getRoleName(), path_of(node)))
                continue
            named_by = [t.name for t in targets(node, pyatspi.RELATION_LABELLED_BY)]
            if role in TEXT_ROLES and not (name in named_by or name in labels):
                fail("%s: the %s '%s' is named by no label" % (what, node.getRoleName(), name))
            if role in TEXT_ROLES:
                text_of(node)  # readable (raises when it is not)
        elif role in BUTTON_ROLES:
            counts["buttons"] += 1
            if not node.name.strip():
                fail("%s: a %s has no name: %s" % (what, node.getRoleName(), path_of(node)))
    return nodes, counts


def find_field(nodes, label):
    """The entry that the label `label` names."""
    for node in nodes:
        if node.getRole() in TEXT_ROLES and label in [t.name for t in targets(node, pyatspi.RELATION_LABELLED_BY)]:
            return node
    raise LookupError("no field labelled '%s'" % label)


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            action.doAction(i)
            return
    raise LookupError("the button '%s' cannot be pressed" % button.name)


def button_beside(field, name):
    """The button called `name` in the same panel as `field`."""
    panel = field.parent
    for node in walk(panel):
        if node.getRole() in BUTTON_ROLES and node.name == name:
            return node
    raise LookupError("no button '%s' beside '%s'" % (name, field.name))


def top_window(app, title_start):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name.startswith(title_start):
            return child
    return None


def check_lookup(app, main_nodes, label, query, button, title, minimum_values):
    """Looks `query` up through the panel of the field labelled `label` and checks its dialog."""
    what = title + " dialog"
    field = find_field(main_nodes, label)
    field.queryEditableText().setTextContents(query)
    if text_of(field) != query:
        fail("%s: the field '%s' reads '%s' after typing '%s'" % (what, label, text_of(field), query))
    press(button_beside(field, button))
    dialog = wait_for(what, lambda: top_window(app, title))
    # The dialog is filled before it is shown; give the bridge a moment to list its children.
    nodes, counts = wait_for(what + " contents", lambda: (lambda r: r if r[1]["buttons"] else None)(
        check_window(dialog, what)))

    values = {}
    for node in nodes:
        if node.getRole() != pyatspi.ROLE_LABEL:
            continue
        named_by = targets(node, pyatspi.RELATION_LABELLED_BY)
        if not named_by:
            continue
        row, value = named_by[0].name, node.name
        values[row] = value
        if not value.strip() or value == row:
            fail("%s: the value of '%s' is read as '%s'" % (what, row, value))
        if value not in [t.name for t in targets(named_by[0], pyatspi.RELATION_LABEL_FOR)]:
            fail("%s: the label '%s' does not name its value" % (what, row))
    if len(values) < minimum_values:
        fail("%s: %d values found by their labels, %d expected" % (what, len(values), minimum_values))
    print("%s: %d fields and lists, %d buttons, values %s" % (what, counts["fields"], counts["buttons"], values),
          flush=True)
    if minimum_values and values.get("Status:") not in ("Enabled", "Disabled"):
        fail("%s: 'Status:' reads '%s'" % (what, values.get("Status:")))

    lists = [n for n in nodes if n.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX)]
    for node in lists:
        items = [node.getChildAtIndex(i).name for i in range(node.childCount)]
        if not items or not all(items):
            fail("%s: the list '%s' reads %s" % (what, node.name, items))
    press(next(n for n in nodes if n.getRole() in BUTTON_ROLES and n.name == "Close"))
    wait_for(what + " to close", lambda: top_window(app, title) is None, 15)
    return lists


def check_reset_password(app, main_nodes, username):
    """Opens Reset Password for `username` and checks its fields, check boxes and buttons by name."""
    title = "Reset Password \u2014 " + username
    what = title + " dialog"
    field = find_field(main_nodes, "Target Username:")
    field.queryEditableText().setTextContents(username)
    press(button_beside(field, "Reset Password..."))
    dialog = wait_for(what, lambda: top_window(app, title))
    nodes, counts = wait_for(what + " contents", lambda: (lambda r: r if r[1]["buttons"] else None)(
        check_window(dialog, what)))
    for label in ("New Password:", "Confirm Password:"):
        entry = find_field(nodes, label)
        if entry.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
            fail("%s: '%s' is a %s, not a password field" % (what, label, entry.getRoleName()))
    names = {n.name for n in nodes if n.getRole() in FIELD_ROLES | BUTTON_ROLES}
    for name in ("User must change password at next logon", "Unlock the account", "Generate", "Reset", "Cancel"):
        if name not in names:
            fail("%s: nothing named '%s'" % (what, name))
    print("%s: %d fields, %d buttons" % (what, counts["fields"], counts["buttons"]), flush=True)
    press(next(n for n in nodes if n.getRole() in BUTTON_ROLES and n.name == "Cancel"))
    wait_for(what + " to close", lambda: top_window(app, title) is None, 15)


def check_bitlocker(app, main_nodes, computer):
    """Lists `computer`'s BitLocker recovery keys: each row's fields named by their column, the
    passwords announced as hidden password fields that give nothing away until "Show"."""
    title = "BitLocker Recovery"
    what = title + " window"
    field = find_field(main_nodes, "Target Computer Name:")
    field.queryEditableText().setTextContents(computer)
    press(button_beside(field, "BitLocker Recovery..."))
    dialog = wait_for(what, lambda: top_window(app, title))
    nodes, counts = wait_for(what + " rows", lambda: (lambda r: r if r[1]["buttons"] > 3 else None)(
        check_window(dialog, what)))
    passwords = [n for n in nodes if n.getRole() in TEXT_ROLES and n.name == "Recovery Password"]
    if not passwords:
        fail("%s: no recovery password listed" % what)
    for node in passwords:
        if node.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
            fail("%s: a recovery password is a %s, not a password field" % (what, node.getRoleName()))
        if any(c.isdigit() for c in text_of(node)):
            fail("%s: a masked recovery password can be read" % what)
        if "Hidden" not in node.description:
            fail("%s: a masked recovery password is described as '%s'" % (what, node.description))
    for column in ("Computer", "Date", "Key ID"):
        values = [text_of(n) for n in nodes if n.getRole() in TEXT_ROLES and n.name == column]
        if len(values) != len(passwords) or not all(values):
            fail("%s: the '%s' column reads %s" % (what, column, values))
    print("%s: %d fields, %d buttons, %d keys" % (what, counts["fields"], counts["buttons"], len(passwords)),
          flush=True)
    press(next(n for n in nodes if n.getRole() in BUTTON_ROLES and n.name == "Done"))
    wait_for(what + " to close", lambda: top_window(app, title) is None, 15)


def check_lockout_status(app, main_nodes, username):
    """Opens Lockout Status for `username`: the table of domain controllers is read row by row, each
    cell under its column's name."""
    title = "Lockout Status \u2014 " + username
    what = title + " window"
    field = find_field(main_nodes, "Target Username:")
    field.queryEditableText().setTextContents(username)
    press(button_beside(field, "Lockout Status..."))
    dialog = wait_for(what, lambda: top_window(app, title))
    nodes, counts = wait_for(what + " contents", lambda: (lambda r: r if r[1]["buttons"] >= 3 else None)(
        check_window(dialog, what)))
    tables = [n for n in nodes if n.name == "Lockout status on each domain controller"]
    if not tables:
        fail("%s: no table named 'Lockout status on each domain controller'" % what)
        return
    table = tables[0].queryTable()
    columns = [table.getColumnDescription(c) or table.getColumnHeader(c).name for c in range(table.nColumns)]
    for column in ("DC", "Site", "User State", "Bad Pwd Count", "Orig Lock"):
        if column not in columns:
            fail("%s: no column '%s' (columns: %s)" % (what, column, columns))

    def answered_rows():
        """Every row's cells once each domain controller has answered; None while one is read."""
        rows = []
        for r in range(table.nRows):
            cells = {columns[c]: table.getAccessibleAt(r, c).name for c in range(table.nColumns)}
            if cells.get("User State", "").startswith("Reading"):
                return None
            rows.append(cells)
        return rows or None

    read = wait_for(what + " rows", answered_rows, 30)
    for r, cells in enumerate(read):
        if not cells.get("DC") or cells.get("User State") not in ("Locked", "Not Locked"):
            fail("%s: row %d reads %s" % (what, r + 1, cells))
    rows = len(read)
    # The rows were filled in as the domain controllers answered, which replaced the cells read
    # before: the window is walked again for its buttons.
    nodes, counts = wait_for(what + " buttons", lambda: (lambda r: r if r[1]["buttons"] >= 3 else None)(
        check_window(dialog, what)))
    names = {n.name for n in nodes if n.getRole() in BUTTON_ROLES}
    for name in ("Refresh", "Unlock", "Close"):
        if name not in names:
            fail("%s: no button '%s'" % (what, name))
    print("%s: %d rows of %d columns, %d buttons" % (what, rows, len(columns), counts["buttons"]), flush=True)
    press(next(n for n in nodes if n.getRole() in BUTTON_ROLES and n.name == "Close"))
    wait_for(what + " to close", lambda: top_window(app, title) is None, 15)


def main():
    program = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    proc = subprocess.Popen([program], env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def the_app():
            if proc.poll() is not None:
                raise LookupError("the program ended (exit %d) before it reached the accessibility bus"
                                  % proc.returncode)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == proc.pid:
                    return app
            return None

        app = wait_for("the program on the accessibility bus", the_app, 45)
        main_window = wait_for("the main window", lambda: top_window(app, "Tavimor"))
        nodes, counts = wait_for("the main window's widgets",
                                 lambda: (lambda r: r if r[1]["fields"] > 10 else None)(check_window(main_window,
                                                                                                      "main window")))
        print("main window: %d fields and lists, %d buttons" % (counts["fields"], counts["buttons"]), flush=True)

        # The connection fields, filled from the saved profile, read back; the password never does.
        for label, expected in (("DC IP / Hostname:", os.environ["DC_HOST"]), ("Base DN:", os.environ["DC_BASEDN"]),
                                ("Admin User:", os.environ["DC_ADMIN"])):
            got = text_of(find_field(nodes, label))
            if got != expected:
                fail("main window: '%s' reads '%s', not '%s'" % (label, got, expected))
        password = find_field(nodes, "Admin Password:")
        if password.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
            fail("main window: 'Admin Password:' is a %s" % password.getRoleName())
        if os.environ["DC_PASSWORD"] in text_of(password) + password.name:
            fail("main window: the password can be read in the clear")

        check_lookup(app, nodes, "Search:", "jdoe", "Look Up", "User Lookup", 11)
        check_lookup(app, nodes, "Computer name:", "LKWS01", "Look Up", "Computer Lookup", 8)
        if not check_lookup(app, nodes, "Group name:", "Sales Team", "View Members", "Group Members", 0):
            fail("Group Members dialog: no member list")
        check_reset_password(app, nodes, "jdoe")
        check_lockout_status(app, nodes, "jdoe")
        check_bitlocker(app, nodes, "BL-LAPTOP")
    except (TimeoutError, LookupError) as e:
        fail(str(e))
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
    if failures:
        print("%d accessibility check(s) failed." % len(failures))
        return 1
    print("Every field, button, list and value checked is found by its label and read.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
