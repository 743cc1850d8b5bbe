// The interface texts, one array per language, indexed by text id.
// Kept in one place so the three languages stay side by side.
#include "texts_table.hpp"

namespace veilmark::texts_table {

const std::array<std::string_view, kTextCount> kZhCN = {
    "设置",  // 0 settings
    "显示窗口",  // 1 show_windows
    "隐藏窗口",  // 2 hide_windows
    "窗口恢复工具",  // 3 recovery_tool
    "自动隐藏",  // 4 auto_hide
    "开机自启",  // 5 start_with_windows
    "关于",  // 6 about
    "退出",  // 7 exit
    "已隐藏窗口",  // 8 hidden_title
    "按隐藏 / 显示热键即可恢复",  // 9 hidden_body
    "已恢复显示窗口",  // 10 restored_title
    "隐藏的窗口已重新出现在桌面上",  // 11 restored_body
    "未找到配置程序",  // 12 settings_missing_title
    "请确认配置程序与核心位于同一目录，或重新安装",  // 13 settings_missing_body
    "无法写入崩溃恢复文件",  // 14 recovery_write_failed_title
    "核心若异常退出，隐藏的窗口将无法自动找回",  // 15 recovery_write_failed_body
    "部分隐藏记录已失效",  // 16 recovery_mismatch_title
    "核心上次异常退出；{kept} 个窗口仍藏着并继续保持，另有 {lost} 条记录与当初对不上，已丢弃",  // 17 recovery_mismatch_body
    "开机自启已关闭",  // 18 autostart_off_title
    "核心将不再随系统启动",  // 19 autostart_off_body
    "开机自启已开启",  // 20 autostart_on_title
    "已注册计划任务（管理员权限）",  // 21 autostart_on_task_admin
    "已注册计划任务（普通权限）",  // 22 autostart_on_task_user
    "已写入注册表启动项",  // 23 autostart_on_run_value
    "开机自启设置失败",  // 24 autostart_failed_title
    "计划任务与注册表方式均失败",  // 25 autostart_failed_body
    "核心已启动",  // 26 started_title
    "热键与鼠标触发已开始监听",  // 27 started_body
    "核心已退出",  // 28 exited_title
    "热键监控已停止，隐藏的窗口已恢复显示",  // 29 exited_body
    "检测到旧版本正在运行",  // 30 former_running_title
    "旧版本核心（Tarnwick）仍在运行。请先退出旧版本（托盘图标，或任务管理器中的 Tarnwick.exe），再启动 Veilmark。",  // 31 former_running_text
    "热键被其他程序占用",  // 32 hotkey_taken_title
    "「{name}」的热键 {hotkey} 已被其他程序注册，本次不生效。请退出占用它的程序或换一个组合，也可以在设置里为它开启「低级键盘钩子」绕开占用。",  // 33 hotkey_taken_body
    "隐藏 / 显示窗口",  // 34 hotkey_name_hide
    "关闭核心",  // 35 hotkey_name_close
    "仅隐藏窗口",  // 36 hotkey_name_hide_only
    "仅显示窗口",  // 37 hotkey_name_show_only
    "隐藏前台窗口",  // 38 hotkey_name_hide_foreground
    "重载配置失败：{err}",  // 39 reload_failed
    "核心已退出",  // 40 pipe_core_exited
    "无法通知核心",  // 41 pipe_cannot_notify
    "核心响应超时",  // 42 pipe_timeout
    "未找到核心程序 {exe}。它很可能被杀毒软件拦截或隔离了：请尝试将 Veilmark 的程序目录加入杀毒软件的白名单 / 信任区，再从隔离区恢复该文件；若无法恢复，请重新下载完整程序包。",  // 43 core_program_missing
    "{failed}/{total} 个进程冻结失败",  // 44 freeze_failed
    "{failed}/{total} 个进程解冻失败",  // 45 resume_failed
    "只允许打开 https/mailto/ms-settings 链接",  // 46 link_not_allowed
    "请先填写反馈内容",  // 47 feedback_empty
    "转换为 Issue 需要留下 GitHub 账号",  // 48 issue_needs_account
    "无法独占键盘，录制期间的按键可能触发其他程序",  // 49 keyboard_not_exclusive
};

const std::array<std::string_view, kTextCount> kEn = {
    "Settings",  // 0 settings
    "Show Windows",  // 1 show_windows
    "Hide Windows",  // 2 hide_windows
    "Window Recovery Tool",  // 3 recovery_tool
    "Auto Hide",  // 4 auto_hide
    "Start with Windows",  // 5 start_with_windows
    "About",  // 6 about
    "Exit",  // 7 exit
    "Windows hidden",  // 8 hidden_title
    "Press the hide / show hotkey to bring them back",  // 9 hidden_body
    "Windows restored",  // 10 restored_title
    "The hidden windows are back on your desktop",  // 11 restored_body
    "Settings app not found",  // 12 settings_missing_title
    "Make sure the settings app sits next to the core, or reinstall",  // 13 settings_missing_body
    "Cannot write the crash-recovery file",  // 14 recovery_write_failed_title
    "If the core exits abnormally, hidden windows cannot be restored automatically",  // 15 recovery_write_failed_body
    "Some hidden-window records went stale",  // 16 recovery_mismatch_title
    "The core exited abnormally last time; {kept} window(s) are still hidden and stay that way, while {lost} record(s) no longer match and were dropped",  // 17 recovery_mismatch_body
    "Startup disabled",  // 18 autostart_off_title
    "The core will no longer start with Windows",  // 19 autostart_off_body
    "Startup enabled",  // 20 autostart_on_title
    "Scheduled task registered (administrator)",  // 21 autostart_on_task_admin
    "Scheduled task registered (standard user)",  // 22 autostart_on_task_user
    "Registry startup entry written",  // 23 autostart_on_run_value
    "Could not configure startup",  // 24 autostart_failed_title
    "Both the scheduled task and the registry method failed",  // 25 autostart_failed_body
    "The core is running",  // 26 started_title
    "Hotkey and mouse triggers are now being watched",  // 27 started_body
    "The core has exited",  // 28 exited_title
    "Hotkey monitoring stopped; hidden windows have been restored",  // 29 exited_body
    "An old version is still running",  // 30 former_running_title
    "The previous Tarnwick core is still running. Quit it first (via its tray icon, or Tarnwick.exe in Task Manager), then start Veilmark.",  // 31 former_running_text
    "Hotkey taken by another program",  // 32 hotkey_taken_title
    "{hotkey} for \"{name}\" is already registered by another program and will not work. Quit that program or pick another combination, or turn on \"Low-level keyboard hook\" for it in the settings to bypass the clash.",  // 33 hotkey_taken_body
    "Hide / show windows",  // 34 hotkey_name_hide
    "Close the core",  // 35 hotkey_name_close
    "Hide windows only",  // 36 hotkey_name_hide_only
    "Show windows only",  // 37 hotkey_name_show_only
    "Hide foreground window",  // 38 hotkey_name_hide_foreground
    "Failed to reload configuration: {err}",  // 39 reload_failed
    "The core has exited",  // 40 pipe_core_exited
    "Cannot reach the core",  // 41 pipe_cannot_notify
    "The core did not respond in time",  // 42 pipe_timeout
    "Core program {exe} not found. It was most likely blocked or quarantined by antivirus software: add the Veilmark program folder to your antivirus allowlist, then restore the file from quarantine; if that is not possible, download the full package again.",  // 43 core_program_missing
    "Failed to freeze {failed} of {total} processes",  // 44 freeze_failed
    "Failed to resume {failed} of {total} processes",  // 45 resume_failed
    "Only https/mailto/ms-settings links may be opened",  // 46 link_not_allowed
    "Please write your feedback first",  // 47 feedback_empty
    "Converting feedback into an issue requires a GitHub account",  // 48 issue_needs_account
    "Cannot capture the keyboard exclusively; keys pressed while recording may trigger other programs",  // 49 keyboard_not_exclusive
};

const std::array<std::string_view, kTextCount> kZhTW = {
    "設定",  // 0 settings
    "顯示視窗",  // 1 show_windows
    "隱藏視窗",  // 2 hide_windows
    "視窗復原工具",  // 3 recovery_tool
    "自動隱藏",  // 4 auto_hide
    "開機自動啟動",  // 5 start_with_windows
    "關於",  // 6 about
    "結束",  // 7 exit
    "已隱藏視窗",  // 8 hidden_title
    "按隱藏／顯示快速鍵即可復原",  // 9 hidden_body
    "已復原顯示視窗",  // 10 restored_title
    "隱藏的視窗已重新出現在桌面上",  // 11 restored_body
    "找不到設定程式",  // 12 settings_missing_title
    "請確認設定程式與核心位於同一資料夾，或重新安裝",  // 13 settings_missing_body
    "無法寫入當機復原檔案",  // 14 recovery_write_failed_title
    "核心若異常結束，隱藏的視窗將無法自動找回",  // 15 recovery_write_failed_body
    "部分隱藏紀錄已失效",  // 16 recovery_mismatch_title
    "核心上次異常結束；{kept} 個視窗仍藏著並繼續保持，另有 {lost} 筆紀錄與當初對不上，已捨棄",  // 17 recovery_mismatch_body
    "已關閉開機自動啟動",  // 18 autostart_off_title
    "核心將不再隨系統啟動",  // 19 autostart_off_body
    "已開啟開機自動啟動",  // 20 autostart_on_title
    "已註冊排程工作（系統管理員權限）",  // 21 autostart_on_task_admin
    "已註冊排程工作（一般權限）",  // 22 autostart_on_task_user
    "已寫入登錄檔啟動項目",  // 23 autostart_on_run_value
    "開機自動啟動設定失敗",  // 24 autostart_failed_title
    "排程工作與登錄檔方式均失敗",  // 25 autostart_failed_body
    "核心已啟動",  // 26 started_title
    "快速鍵與滑鼠觸發已開始監聽",  // 27 started_body
    "核心已結束",  // 28 exited_title
    "熱鍵監控已停止，隱藏的視窗已復原顯示",  // 29 exited_body
    "偵測到舊版本正在執行",  // 30 former_running_title
    "舊版本核心（Tarnwick）仍在執行。請先結束舊版本（通知區域圖示，或工作管理員中的 Tarnwick.exe），再啟動 Veilmark。",  // 31 former_running_text
    "快速鍵被其他程式佔用",  // 32 hotkey_taken_title
    "「{name}」的快速鍵 {hotkey} 已被其他程式註冊，本次不生效。請結束佔用它的程式或改用其他組合，也可以在設定中為它開啟「低階鍵盤掛鉤」繞開佔用。",  // 33 hotkey_taken_body
    "隱藏 / 顯示視窗",  // 34 hotkey_name_hide
    "關閉核心",  // 35 hotkey_name_close
    "僅隱藏視窗",  // 36 hotkey_name_hide_only
    "僅顯示視窗",  // 37 hotkey_name_show_only
    "隱藏前景視窗",  // 38 hotkey_name_hide_foreground
    "重新載入設定失敗：{err}",  // 39 reload_failed
    "核心已結束",  // 40 pipe_core_exited
    "無法通知核心",  // 41 pipe_cannot_notify
    "核心回應逾時",  // 42 pipe_timeout
    "找不到核心程式 {exe}。它很可能被防毒軟體攔截或隔離了：請將 Veilmark 的程式資料夾加入防毒軟體的信任區／白名單，再從隔離區還原該檔案；若無法還原，請重新下載完整程式包。",  // 43 core_program_missing
    "{failed}/{total} 個程序凍結失敗",  // 44 freeze_failed
    "{failed}/{total} 個程序解除凍結失敗",  // 45 resume_failed
    "僅允許開啟 https/mailto/ms-settings 連結",  // 46 link_not_allowed
    "請先填寫意見回饋內容",  // 47 feedback_empty
    "轉換為 Issue 需要留下 GitHub 帳號",  // 48 issue_needs_account
    "無法獨佔鍵盤，錄製期間的按鍵可能觸發其他程式",  // 49 keyboard_not_exclusive
};

}  // namespace veilmark::texts_table
