<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>dorvella::ui::CredentialsErrorDialog</name>
    <message>
        <source>Find Servers</source>
        <translation>查找服务器</translation>
    </message>
    <message>
        <source>A llama.cpp server, Ollama, LM Studio or vLLM running here: nothing leaves your computer, no account or key is needed.</source>
        <translation>在本机运行的 llama.cpp 服务器、Ollama、LM Studio 或 vLLM：数据不会离开您的电脑，无需帐户或密钥。</translation>
    </message>
    <message>
        <source>Use a model server on this computer</source>
        <translation>使用本机上的模型服务器</translation>
    </message>
    <message>
        <source>Looking at %1 ...</source>
        <translation>正在查看 %1 ...</translation>
    </message>
    <message>
        <source>Look Again</source>
        <translation>重新查找</translation>
    </message>
    <message>
        <source>No model server answered at:
%1
Start your server, or enter its address on the Provider Keys page.</source>
        <translation>以下地址没有模型服务器应答：
%1
请启动您的服务器，或在“提供商密钥”页面输入其地址。</translation>
    </message>
    <message>
        <source>Found on this computer:</source>
        <translation>在本机找到：</translation>
    </message>
    <message>
        <source>%1 at %2
Models: %3</source>
        <translation>%1（%2）
模型：%3</translation>
    </message>
    <message>
        <source>Use %1</source>
        <translation>使用 %1</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::CustomProviderWidget</name>
    <message>
        <source>Name, e.g. Ollama</source>
        <translation>名称，例如 Ollama</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>启用</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Optional: only if the server asks for a key</source>
        <translation>可选：仅当服务器要求密钥时填写</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>地址：</translation>
    </message>
    <message>
        <source>API key:</source>
        <translation>API 密钥：</translation>
    </message>
    <message>
        <source>Models not asked for yet: they are fetched on Apply</source>
        <translation>尚未获取模型：将在应用时获取</translation>
    </message>
    <message>
        <source>The server offers no models</source>
        <translation>该服务器未提供模型</translation>
    </message>
    <message>
        <source>1 model found</source>
        <translation>找到 1 个模型</translation>
    </message>
    <message>
        <source>%1 models found</source>
        <translation>找到 %1 个模型</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::DirectRewrite</name>
    <message>
        <source>Rewriting…  Esc cancels</source>
        <translation>正在改写…  按 Esc 取消</translation>
    </message>
</context>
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
    <message>
        <source>Network</source>
        <translation>网络</translation>
    </message>
    <message>
        <source>&quot;system&quot; follows the system&apos;s proxy settings, &quot;none&quot; connects directly, or an address such as http://proxy:3128 or socks5h://proxy:1080. Model servers on this computer are always reached directly.</source>
        <translation>“system”使用系统的代理设置，“none”直接连接，或填写地址，例如 http://proxy:3128 或 socks5h://proxy:1080。本机上的模型服务器始终直接连接。</translation>
    </message>
    <message>
        <source>Proxy:</source>
        <translation>代理：</translation>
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
    <message>
        <source>Your own model servers</source>
        <translation>您自己的模型服务器</translation>
    </message>
    <message>
        <source>A model server on this computer (llama.cpp, Ollama, LM Studio, vLLM) or any OpenAI-compatible service. Its models appear in the tray&apos;s Switch Model menu after Apply. Plain http:// is only allowed to this computer.</source>
        <translation>本机上的模型服务器（llama.cpp、Ollama、LM Studio、vLLM）或任何兼容 OpenAI 的服务。应用后，其模型会出现在托盘的“切换模型”菜单中。仅允许对本机使用普通 http://。</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Switched off: its models are not offered</source>
        <translation>已关闭：不提供其模型</translation>
    </message>
    <message>
        <source>A model server needs a name (address %1)</source>
        <translation>模型服务器需要一个名称（地址 %1）</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::TargetLanguageSelector</name>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>日语</translation>
    </message>
    <message>
        <source>Korean</source>
        <translation>韩语</translation>
    </message>
    <message>
        <source>French</source>
        <translation>法语</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>西班牙语</translation>
    </message>
    <message>
        <source>Automatic (%1)</source>
        <translation>自动（%1）</translation>
    </message>
    <message>
        <source>Automatic (%1 ⇄ %2)</source>
        <translation>自动（%1 ⇄ %2）</translation>
    </message>
    <message>
        <source>→ %1</source>
        <translation>→ %1</translation>
    </message>
    <message>
        <source>Translating into %1 for this session. Click to choose another language.</source>
        <translation>本次运行期间翻译为%1。点击可选择其他语言。</translation>
    </message>
    <message>
        <source>Translating into %1, chosen by the text&apos;s language. Click to choose a language for this session.</source>
        <translation>根据文本的语言，翻译为%1。点击可为本次运行选择一种语言。</translation>
    </message>
    <message>
        <source>%1 ⇄ %2</source>
        <translation>%1 ⇄ %2</translation>
    </message>
    <message>
        <source>Translating between %1 and %2, by the text&apos;s language. Click to choose a language for this session.</source>
        <translation>根据文本的语言，在%1和%2之间翻译。点击可为本次运行选择一种语言。</translation>
    </message>
</context>
</TS>
