<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>dorvella::ui::GeneralSettingsPage</name>
    <message>
        <source>Detect automatically</source>
        <translation>自动检测</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>French</source>
        <translation>法语</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>西班牙语</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Start with Windows</source>
        <translation>随 Windows 启动</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>登录时启动</translation>
    </message>
    <message>
        <source>Application Settings</source>
        <translation>应用程序设置</translation>
    </message>
    <message>
        <source>Start the application when Windows starts (takes effect when applied)</source>
        <translation>Windows 启动时启动本程序（应用后生效）</translation>
    </message>
    <message>
        <source>Start the application when you log in (takes effect when applied)</source>
        <translation>登录时启动本程序（应用后生效）</translation>
    </message>
    <message>
        <source>Startup:</source>
        <translation>启动：</translation>
    </message>
    <message>
        <source>Minimize to system tray</source>
        <translation>最小化到系统托盘</translation>
    </message>
    <message>
        <source>Dorvella always runs from the system tray and its windows only hide; this setting is stored and changes nothing else</source>
        <translation>Dorvella 始终在系统托盘中运行，其窗口只会隐藏；此设置仅被保存，不改变其他行为</translation>
    </message>
    <message>
        <source>System Tray:</source>
        <translation>系统托盘：</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>The language of the windows, dialogs and the tray; System follows the system&apos;s</source>
        <translation>窗口、对话框和托盘的语言；“跟随系统”使用系统的语言</translation>
    </message>
    <message>
        <source>Interface language:</source>
        <translation>界面语言：</translation>
    </message>
    <message>
        <source>Voice Dictation</source>
        <translation>语音听写</translation>
    </message>
    <message>
        <source>Dictate into the floating window</source>
        <translation>向浮动窗口听写</translation>
    </message>
    <message>
        <source>The microphone button and the voice hotkey record speech and put the text into the input box</source>
        <translation>麦克风按钮和语音热键录制语音，并将文字放入输入框</translation>
    </message>
    <message>
        <source>Dictation:</source>
        <translation>听写：</translation>
    </message>
    <message>
        <source>Starts and stops a recording, and shows the window when it is hidden</source>
        <translation>开始和停止录音；窗口隐藏时将其显示</translation>
    </message>
    <message>
        <source>Voice hotkey:</source>
        <translation>语音热键：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source> s</source>
        <extracomment>seconds</extracomment>
        <translation> 秒</translation>
    </message>
    <message>
        <source>A recording ends by itself after this</source>
        <translation>录音在此时长后自动结束</translation>
    </message>
    <message>
        <source>Longest recording:</source>
        <translation>最长录音：</translation>
    </message>
    <message>
        <source>The start-at-login entry could not be changed</source>
        <translation>无法更改登录时启动的设置</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ProgramControls</name>
    <message>
        <source>Model:</source>
        <translation>模型：</translation>
    </message>
    <message>
        <source>The chat model the agents use</source>
        <translation>智能体使用的聊天模型</translation>
    </message>
    <message>
        <source>Exit Dorvella</source>
        <translation>退出 Dorvella</translation>
    </message>
    <message>
        <source>End the program (as the tray&apos;s Exit)</source>
        <translation>结束程序（与托盘菜单的“退出”相同）</translation>
    </message>
    <message>
        <source>No model has credentials</source>
        <translation>没有模型配置了凭据</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ProviderKeysSettingsPage</name>
    <message>
        <source>Looking for the desktop keyring…</source>
        <translation>正在查找桌面密钥环…</translation>
    </message>
    <message>
        <source>Keys are stored in the desktop keyring (Secret Service), where your keyring manager shows them.</source>
        <translation>密钥保存在桌面密钥环（Secret Service）中，可在密钥环管理器中查看。</translation>
    </message>
    <message>
        <source>Keys are stored encrypted in the settings file, readable only by your user account.</source>
        <translation>密钥加密保存在设置文件中，只有您的用户帐户可以读取。</translation>
    </message>
    <message>
        <source>The desktop keyring refused the last key (locked, or the prompt was cancelled); keys are stored encrypted in the settings file.</source>
        <translation>桌面密钥环拒绝了上一个密钥（已锁定，或提示被取消）；密钥加密保存在设置文件中。</translation>
    </message>
</context>
</TS>
