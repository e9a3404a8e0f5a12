-- Drives one end-to-end run from inside OBS (frontend-tools' script host), without a network
-- server: once `apply_after_frames` frames are recorded it sets the filter's settings live, as a
-- change in the properties panel does, and once `record_frames` more are recorded it stops the
-- recording. Both moments go to the OBS log for the harness.
obs = obslua

local cfg = {}
local applied_at = nil
local done = false

function script_description()
    return "End-to-end test control: live settings and recording stop"
end

local function recorded_frames()
    local output = obs.obs_frontend_get_recording_output()
    if output == nil then
        return nil
    end
    local active = obs.obs_output_active(output)
    local frames = obs.obs_output_get_total_frames(output)
    obs.obs_output_release(output)
    if not active then
        return nil
    end
    return frames
end

local function apply_settings()
    if cfg.settings_json == "" then
        return "no settings"
    end
    local source = obs.obs_get_source_by_name(cfg.source_name)
    if source == nil then
        return "source not found"
    end
    local filter = obs.obs_source_get_filter_by_name(source, cfg.filter_name)
    local result = "filter not found"
    if filter ~= nil then
        local data = obs.obs_data_create_from_json(cfg.settings_json)
        obs.obs_source_update(filter, data)
        obs.obs_data_release(data)
        obs.obs_source_release(filter)
        result = "settings set"
    end
    obs.obs_source_release(source)
    return result
end

function tick()
    if done then
        return
    end
    local frames = recorded_frames()
    if frames == nil then
        return
    end
    if applied_at == nil then
        if frames >= cfg.apply_after_frames then
            local result = apply_settings()
            applied_at = frames
            obs.script_log(obs.LOG_INFO, "e2e-control: " .. result .. " at frame " .. frames)
        end
    elseif frames >= applied_at + cfg.record_frames then
        done = true
        obs.script_log(obs.LOG_INFO, "e2e-control: stopping the recording at frame " .. frames)
        obs.obs_frontend_recording_stop()
    end
end

function script_load(settings)
    cfg.settings_json = obs.obs_data_get_string(settings, "settings_json")
    cfg.source_name = obs.obs_data_get_string(settings, "source_name")
    cfg.filter_name = obs.obs_data_get_string(settings, "filter_name")
    cfg.apply_after_frames = obs.obs_data_get_int(settings, "apply_after_frames")
    cfg.record_frames = obs.obs_data_get_int(settings, "record_frames")
    -- The script host removes the timer when it unloads the script (removing it here in a
    -- script_unload crashed OBS 29 at exit).
    obs.timer_add(tick, 100)
end
