// Panels without a screen: the panel services build panels and controls as
// records, and opening a panel stands for the user's visit: the controls
// take the values the caller scripted (by position, then by label) as if
// the user had left them so.
#include "host_state.h"

namespace vz::host {

namespace {

using State = Host::State;

// The handle given to the module is the address of the Panel record itself, so the container must
// not move its elements when more are added. Null comes back without an active host or when the
// settings ask for a failure, and in the latter case the options stay untouched.
HostPanel panel_create(const char *title, HostPanelServices *services) {
    State *s = active_host();
    if (!s) return nullptr;
    Panel *panel = nullptr;
    if (!s->settings.panelFails) {
        s->panels.emplace_back();
        panel = &s->panels.back();
        panel->title = title ? title : "";
        if (s->options) {
            s->options->panelCreated = true;
            s->options->title = panel->title;
        }
    }
    (void)services;
    if (s->tracing()) s->trace("panel.create", TraceArgs().s(title), panel ? TraceValue("panel") : TraceValue());
    return panel;
}

void panel_destroy(HostPanel panel) {
    State *s = active_host();
    if (!s) return;
    if (s->tracing()) s->trace("panel.destroy", TraceArgs(), nullptr);
    // Panels stay until the command ends: the module may still hold its controls.
    if (!s->find_panel(panel)) s->host_error("panel.destroy", "unknown panel");
}

// Returns 1 for a known panel and 0 otherwise. It does not wait for anything: the scripted values
// are in place when it returns, ready for control_get.
int panel_open(HostPanel handle, int flags) {
    State *s = active_host();
    if (!s) return 0;
    Panel *panel = s->find_panel(handle);
    int result = 0;
    if (!panel) {
        s->host_error("panel.open", "unknown panel");
    } else {
        panel->opened = true;
        result = 1;
        if (s->options) {
            s->options->panelOpened = true;
            s->options->openFlags = flags;
            // Opening again replaces the list of shown values, so it describes the latest visit
            // only.
            s->options->shown.clear();
        }
        // What the user saw, then what the user left when closing the panel.
        size_t k = 0;
        for (PanelControl &c : panel->controls) {
            // Recorded before the scripted value overwrites it, so this is the value the module
            // left in the control.
            if (s->options) s->options->shown.push_back(c.value);
            // A label beats a position. With panelValues {5, 7} and a label entry of 9 for the
            // second control, the controls end at 5 and 9. Controls past the end of the list and
            // without a label entry keep their value.
            if (k < s->settings.panelValues.size()) c.value = s->settings.panelValues[k];
            auto byLabel = s->settings.panelValuesByLabel.find(c.label);
            if (byLabel != s->settings.panelValuesByLabel.end()) c.value = byLabel->second;
            ++k;
        }
    }
    if (s->tracing()) s->trace("panel.open", TraceArgs().i(flags), result);
    return result;
}

void panel_close(HostPanel) {
    if (State *s = active_host()) s->trace("panel.close", TraceArgs(), nullptr);
}

void panel_draw(HostPanel, int mode) {
    if (State *s = active_host()) s->trace("panel.draw", TraceArgs().i(mode), nullptr);
}

void panel_set(HostPanel, int tag, void *) {
    if (State *s = active_host()) s->trace("panel.set", TraceArgs().i(tag), nullptr);
}

void panel_get(HostPanel, int tag, void *) {
    if (State *s = active_host()) s->trace("panel.get", TraceArgs().i(tag), nullptr);
}

// The result is null whether or not a host is active; no user data is kept for a panel.
void *panel_user(HostPanel) {
    if (State *s = active_host()) s->trace("panel.user", TraceArgs(), nullptr);
    return nullptr;
}

void control_draw(HostControl *, int mode) {
    if (State *s = active_host()) s->trace("control.draw", TraceArgs().i(mode), nullptr);
}

// The module's record is written only when the control, the record and the tag all pass; on an
// error it keeps its old contents and the trace shows null.
void control_get(HostControl *control, int tag, HostValue *value) {
    State *s = active_host();
    if (!s) return;
    PanelControl *c = s->find_control(control);
    TraceValue result;  // null
    if (!c) {
        s->host_error("control.get", "unknown control");
    } else if (!value) {
        s->host_error("control.get", "no value record");
    } else if (tag != HOST_CONTROL_VALUE_TAG) {
        s->host_error("control.get", "tag " + std::to_string(tag));
    } else {
        value->type = HOST_VALUE_INT;
        value->intValue = c->value;
        result = c->value;
        // Only reads after the panel was opened are listed; earlier ones would return the module's
        // own settings and not the user's answer.
        if (s->options && c->panel->opened) s->options->read.push_back(c->value);
    }
    if (s->tracing()) s->trace("control.get", TraceArgs().s(c ? c->label.c_str() : nullptr).i(tag), result);
}

void control_set(HostControl *control, int tag, const HostValue *value) {
    State *s = active_host();
    if (!s) return;
    PanelControl *c = s->find_control(control);
    // Traced before the checks, so a refused call still appears with what was given. The label is
    // null for an unknown control.
    if (s->tracing()) {
        TraceValue given;  // null
        if (value) {
            given = TraceValue::object();
            given["type"] = value->type;
            given["value"] = value->intValue;
        }
        s->trace("control.set", TraceArgs().s(c ? c->label.c_str() : nullptr).i(tag).add(std::move(given)), nullptr);
    }
    if (!c) {
        s->host_error("control.set", "unknown control");
    } else if (!value || value->type != HOST_VALUE_INT) {
        // Only integer values are accepted, whatever valueType the control was added with; a
        // refused call leaves the stored value as it was.
        s->host_error("control.set", value ? "value type " + std::to_string(value->type) : "no value record");
    } else if (tag != HOST_CONTROL_VALUE_TAG) {
        s->host_error("control.set", "tag " + std::to_string(tag));
    } else {
        c->value = value->intValue;
    }
}

HostControl *panel_add_control(HostPanel handle, const char *typeName, const HostControlDescription *description,
                               const char *label) {
    State *s = active_host();
    if (!s) return nullptr;
    Panel *panel = s->find_panel(handle);
    HostControl *record = nullptr;
    if (!panel) {
        s->host_error("panel.addControl", "unknown panel");
    } else {
        // The module receives the address of the record inside this element, and priv points at
        // the element too, so adding further controls must not move earlier ones.
        panel->controls.emplace_back();
        PanelControl &c = panel->controls.back();
        c.record.draw = control_draw;
        c.record.get = control_get;
        c.record.set = control_set;
        c.record.priv = &c;
        c.panel = panel;
        c.typeName = typeName ? typeName : "";
        c.label = label ? label : "";
        // A missing description is not an error: the control is still added, with value type 0,
        // and the trace shows null for the type.
        c.valueType = description ? description->valueType : 0;
        record = &c.record;
        // Labels of all panels go into one list, in the order the controls were added.
        if (s->options) s->options->labels.push_back(c.label);
    }
    if (s->tracing()) {
        TraceValue type = description ? TraceValue(description->valueType) : TraceValue();
        s->trace("panel.addControl", TraceArgs().s(typeName).add(std::move(type)).s(label),
                 record ? TraceValue("control") : TraceValue());
    }
    return record;
}

}  // namespace

void panels_attach(State &s) {
    // The initialisers go by position and must follow the field order of the services record. The
    // callbacks reach their host through active_host(), not through the state pointer stored last.
    s.panelServices = {panel_create, panel_destroy, panel_open,  panel_close,       panel_draw,
                       panel_set,    panel_get,     panel_user,  panel_add_control, &s};
}

Panel *State::find_panel(const void *panel) {
    // Addresses are compared without following the pointer given, so a null or foreign handle just
    // finds nothing.
    for (Panel &p : panels)
        if (&p == panel) return &p;
    return nullptr;
}

// Matches the address of the embedded record, which is what panel_add_control returned, and
// searches all panels because the module passes no panel with it.
PanelControl *State::find_control(const HostControl *control) {
    for (Panel &p : panels)
        for (PanelControl &c : p.controls)
            if (&c.record == control) return &c;
    return nullptr;
}

}  // namespace vz::host
