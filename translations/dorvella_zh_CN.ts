<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>No model servers of your own are set up (Settings... &gt; Provider Keys).</source>
        <translation>尚未设置您自己的模型服务器（设置... &gt; 提供商密钥）。</translation>
    </message>
    <message>
        <source>%1: 1 model</source>
        <translation>%1：1 个模型</translation>
    </message>
    <message>
        <source>%1: %2 models</source>
        <translation>%1：%2 个模型</translation>
    </message>
    <message>
        <source>%1: no model list, its known models stay (%2)</source>
        <translation>%1：没有模型列表，保留其已知模型（%2）</translation>
    </message>
    <message>
        <source>%1: not reached, the last list stays (%2)</source>
        <translation>%1：无法连接，保留上次的列表（%2）</translation>
    </message>
</context>
<context>
    <name>dorvella::DorvellaApp</name>
    <message>
        <source>The selection was not rewritten: %1</source>
        <translation>所选文字未被改写：%1</translation>
    </message>
    <message>
        <source>%1 Run &quot;dorvella --settings&quot; to change it.</source>
        <translation>%1 运行“dorvella --settings”进行更改。</translation>
    </message>
    <message>
        <source>%1 Click here to open the settings.</source>
        <translation>%1 点击此处打开设置。</translation>
    </message>
    <message>
        <source>This desktop shows no tray icon. Run &quot;dorvella --show&quot; to open the window and &quot;dorvella --settings&quot; for the settings.</source>
        <translation>此桌面不显示托盘图标。运行“dorvella --show”打开窗口，运行“dorvella --settings”打开设置。</translation>
    </message>
    <message>
        <source>This desktop shows no tray icon. Press %1 (or run &quot;dorvella --show&quot;) to open the window, and run &quot;dorvella --settings&quot; for the settings.</source>
        <translation>此桌面不显示托盘图标。按 %1（或运行“dorvella --show”）打开窗口，运行“dorvella --settings”打开设置。</translation>
    </message>
    <message>
        <source>Dorvella is running</source>
        <translation>Dorvella 正在运行</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>听写</translation>
    </message>
    <message>
        <source>Show the window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>%1: not set in the desktop yet</source>
        <translation>%1：尚未在桌面中设置</translation>
    </message>
    <message>
        <source>Show the Dorvella window</source>
        <translation>显示 Dorvella 窗口</translation>
    </message>
    <message>
        <source>Start or stop dictation in Dorvella</source>
        <translation>在 Dorvella 中开始或停止听写</translation>
    </message>
    <message>
        <source>Wayland session: the desktop runs the hotkeys through its global shortcuts (%1); change them in the desktop&apos;s own shortcut settings.</source>
        <translation>Wayland 会话：桌面通过其全局快捷键运行热键（%1）；请在桌面自己的快捷键设置中更改。</translation>
    </message>
    <message>
        <source>Wayland session: this desktop offers programs no global hotkeys (%1). The hotkeys below work only while a window of an X11 program has the focus: bind a key to the command &quot;dorvella --show&quot; (and &quot;dorvella --dictate&quot;) in the desktop&apos;s keyboard settings.</source>
        <translation>Wayland 会话：此桌面不为程序提供全局热键（%1）。下面的热键仅在 X11 程序的窗口获得焦点时有效：请在桌面的键盘设置中为命令“dorvella --show”（以及“dorvella --dictate”）绑定按键。</translation>
    </message>
    <message>
        <source>Wayland session: asking the desktop for global shortcuts...</source>
        <translation>Wayland 会话：正在向桌面请求全局快捷键...</translation>
    </message>
    <message>
        <source>Typing: into Wayland windows through the compositor&apos;s virtual keyboard, into X11 windows as on X11.</source>
        <translation>输入：通过合成器的虚拟键盘输入到 Wayland 窗口，输入到 X11 窗口的方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Typing: into Wayland windows by portal (the desktop asks you once to allow it), into X11 windows as on X11.</source>
        <translation>输入：通过门户输入到 Wayland 窗口（桌面会请求您允许一次），输入到 X11 窗口的方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Typing: this desktop lets no program type into Wayland windows; an answer for one is put on the clipboard for you to paste with Ctrl+V. X11 windows are typed into as on X11.</source>
        <translation>输入：此桌面不允许程序向 Wayland 窗口输入；给这类窗口的回答会放到剪贴板上，请用 Ctrl+V 粘贴。X11 窗口的输入方式与 X11 上相同。</translation>
    </message>
    <message>
        <source>Hotkey Unavailable</source>
        <translation>热键不可用</translation>
    </message>
    <message>
        <source>Models refreshed</source>
        <translation>模型已刷新</translation>
    </message>
    <message>
        <source>No model server answered at %1. Start it, or add its address below.</source>
        <translation>%1 没有模型服务器应答。请启动它，或在下方添加其地址。</translation>
    </message>
</context>
<context>
    <name>dorvella::UserMessages</name>
    <message>
        <source>The answer is on the clipboard: the window you started from is no longer in front</source>
        <translation>回答已放到剪贴板上：您开始时所在的窗口已不在最前面</translation>
    </message>
    <message>
        <source>The answer is on the clipboard: this desktop does not let programs type into that window. Press Ctrl+V to paste.</source>
        <translation>回答已放到剪贴板上：此桌面不允许程序向该窗口输入。请按 Ctrl+V 粘贴。</translation>
    </message>
    <message>
        <source>This application cannot replace its selection: the answer is on the clipboard</source>
        <translation>此应用程序无法替换其所选文字：回答已放到剪贴板上</translation>
    </message>
    <message>
        <source>The answer could not be typed for you: it is on the clipboard, paste it with Ctrl+V</source>
        <translation>无法为您输入回答：回答已放到剪贴板上，请用 Ctrl+V 粘贴</translation>
    </message>
    <message>
        <source>No AI model is available</source>
        <translation>没有可用的 AI 模型</translation>
    </message>
    <message>
        <source>The model gave an empty answer</source>
        <translation>模型给出了空的回答</translation>
    </message>
    <message>
        <source>The AI services are not available</source>
        <translation>AI 服务不可用</translation>
    </message>
    <message>
        <source>Dictation is not available</source>
        <translation>听写不可用</translation>
    </message>
    <message>
        <source>No API credentials: log in, or add a provider key in Settings</source>
        <translation>没有 API 凭据：请登录，或在设置中添加提供商密钥</translation>
    </message>
    <message>
        <source>The AI services are not ready yet</source>
        <translation>AI 服务尚未就绪</translation>
    </message>
    <message>
        <source>The text is empty or longer than 10000 characters, or no agent is selected</source>
        <translation>文字为空或超过 10000 个字符，或未选择智能体</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>The model&apos;s answer could not be read</source>
        <translation>无法读取模型的回答</translation>
    </message>
    <message>
        <source>The model did not answer in time</source>
        <translation>模型未能及时回答</translation>
    </message>
    <message>
        <source>The provider&apos;s content filter withheld the answer</source>
        <translation>提供商的内容过滤器拦截了回答</translation>
    </message>
    <message>
        <source>The answer was cut off: the model reached its length limit.</source>
        <translation>回答被截断：模型达到了长度上限。</translation>
    </message>
    <message>
        <source>Global gateway credentials not configured</source>
        <translation>尚未配置全局网关凭据</translation>
    </message>
    <message>
        <source>The model could not be reached: HTTP %1</source>
        <translation>无法连接模型：HTTP %1</translation>
    </message>
    <message>
        <source>The model could not be reached: %1</source>
        <translation>无法连接模型：%1</translation>
    </message>
    <message>
        <source>The model broke off its answer: %1</source>
        <translation>模型中断了回答：%1</translation>
    </message>
    <message>
        <source>The model is not set up correctly: %1</source>
        <translation>模型设置不正确：%1</translation>
    </message>
    <message>
        <source>The model call failed: %1</source>
        <translation>模型调用失败：%1</translation>
    </message>
    <message>
        <source>Missing provider credentials: %1</source>
        <translation>缺少提供商凭据：%1</translation>
    </message>
    <message>
        <source>The speech server could not be reached: %1</source>
        <translation>无法连接语音服务器：%1</translation>
    </message>
    <message>
        <source>The speech server reported an error: %1</source>
        <translation>语音服务器报告了错误：%1</translation>
    </message>
    <message>
        <source>Dictation is off: the gateway %1 is not encrypted (http), and the key would travel in clear. Use an https gateway address.</source>
        <translation>听写已关闭：网关 %1 未加密（http），密钥会以明文传输。请使用 https 网关地址。</translation>
    </message>
    <message>
        <source>%1 %2 cannot be used: it needs a modifier and a key (such as win+alt+v). Choose another in Settings &gt; %3.</source>
        <translation>%1 %2 无法使用：它需要一个修饰键和一个键（例如 win+alt+v）。请在“设置 &gt; %3”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: &quot;%2&quot; is not a modifier. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：“%2”不是修饰键。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: &quot;%2&quot; is not a key name. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：“%2”不是键名。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 cannot be used: it names no key. Choose another in Settings &gt; Hotkeys.</source>
        <translation>热键 %1 无法使用：它没有指定键。请在“设置 &gt; 热键”中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey %1 could not be registered.</source>
        <translation>无法注册热键 %1。</translation>
    </message>
    <message>
        <source>The hotkey %1 is used by both %2 and %3; %4 does not work. Choose another in Settings.</source>
        <translation>热键 %1 同时被%2和%3使用；%4不起作用。请在设置中另选一个。</translation>
    </message>
    <message>
        <source>The hotkey setting of %1 (%2) is not a hotkey text; choose one in Settings &gt; Hotkeys.</source>
        <translation>%1 的热键设置（%2）不是热键文字；请在“设置 &gt; 热键”中选择一个。</translation>
    </message>
    <message>
        <source>Another application already uses %1; the hotkey does not work until that application releases it.</source>
        <translation>另一个应用程序已在使用 %1；在该应用程序释放它之前，此热键不起作用。</translation>
    </message>
    <message>
        <source>The keyboard layout has no key for %1; the hotkey does not work with this layout.</source>
        <translation>键盘布局中没有 %1 的键；此热键在该布局下不起作用。</translation>
    </message>
    <message>
        <source>the hotkey of agent %1</source>
        <translation>智能体 %1 的热键</translation>
    </message>
    <message>
        <source>The hotkey of agent %1</source>
        <translation>智能体 %1 的热键</translation>
    </message>
    <message>
        <source>the hotkey %1</source>
        <translation>热键 %1</translation>
    </message>
    <message>
        <source>The hotkey %1</source>
        <translation>热键 %1</translation>
    </message>
    <message>
        <source>the main hotkey</source>
        <translation>主热键</translation>
    </message>
    <message>
        <source>The main hotkey</source>
        <translation>主热键</translation>
    </message>
    <message>
        <source>the voice hotkey</source>
        <translation>语音热键</translation>
    </message>
    <message>
        <source>The voice hotkey</source>
        <translation>语音热键</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>智能体</translation>
    </message>
    <message>
        <source>The speech server did not answer in time</source>
        <translation>语音服务器未能及时应答</translation>
    </message>
    <message>
        <source>Already recording</source>
        <translation>正在录音</translation>
    </message>
    <message>
        <source>Dictation could not start</source>
        <translation>无法开始听写</translation>
    </message>
    <message>
        <source>The connection to the speech server was lost</source>
        <translation>与语音服务器的连接已断开</translation>
    </message>
    <message>
        <source>Set an OpenAI key in Settings &gt; Provider Keys to dictate</source>
        <translation>要听写，请在“设置 &gt; 提供商密钥”中设置 OpenAI 密钥</translation>
    </message>
    <message>
        <source>No microphone was found</source>
        <translation>未找到麦克风</translation>
    </message>
    <message>
        <source>Dictation is turned off in Settings &gt; General</source>
        <translation>听写已在“设置 &gt; 常规”中关闭</translation>
    </message>
    <message>
        <source>The speech server did not send the text in time</source>
        <translation>语音服务器未能及时发送文字</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::AgentSettingsPage</name>
    <message>
        <source>Select Agent:</source>
        <translation>选择智能体：</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>状态：</translation>
    </message>
    <message>
        <source>System Prompt:</source>
        <translation>系统提示词：</translation>
    </message>
    <message>
        <source>Temperature:</source>
        <translation>温度：</translation>
    </message>
    <message>
        <source>Max Tokens:</source>
        <translation>最大令牌数：</translation>
    </message>
    <message>
        <source>Hotkey:</source>
        <translation>热键：</translation>
    </message>
    <message>
        <source>Test Input:</source>
        <translation>测试输入：</translation>
    </message>
    <message>
        <source>Test Output:</source>
        <translation>测试输出：</translation>
    </message>
    <message>
        <source>AI Agents Configuration</source>
        <translation>AI 智能体配置</translation>
    </message>
    <message>
        <source>Add Agent...</source>
        <translation>添加智能体...</translation>
    </message>
    <message>
        <source>Remove Agent</source>
        <translation>移除智能体</translation>
    </message>
    <message>
        <source>Enable this agent</source>
        <translation>启用此智能体</translation>
    </message>
    <message>
        <source>Enter the system prompt for this agent...</source>
        <translation>输入此智能体的系统提示词...</translation>
    </message>
    <message>
        <source>None: press a key combination</source>
        <translation>无：请按下组合键</translation>
    </message>
    <message>
        <source>Opens the window on the text selected in the application in front, with this agent</source>
        <translation>用此智能体处理前台应用中选中的文字并打开窗口</translation>
    </message>
    <message>
        <source>Agent Testing</source>
        <translation>智能体测试</translation>
    </message>
    <message>
        <source>Enter test text here...</source>
        <translation>在此输入测试文字...</translation>
    </message>
    <message>
        <source>Test Agent</source>
        <translation>测试智能体</translation>
    </message>
    <message>
        <source>Agent test results will appear here...</source>
        <translation>智能体的测试结果将显示在这里...</translation>
    </message>
    <message>
        <source>Add Agent</source>
        <translation>添加智能体</translation>
    </message>
    <message>
        <source>Display name of the new agent:</source>
        <translation>新智能体的显示名称：</translation>
    </message>
    <message>
        <source>Agent key &apos;%1&apos; must use a-z, 0-9 and _ only</source>
        <translation>智能体键“%1”只能使用 a-z、0-9 和 _</translation>
    </message>
    <message>
        <source>Agent &apos;%1&apos; already exists</source>
        <translation>智能体“%1”已存在</translation>
    </message>
    <message>
        <source>Agent &apos;%1&apos; removed</source>
        <translation>已移除智能体“%1”</translation>
    </message>
    <message>
        <source>AI service manager not available</source>
        <translation>AI 服务管理器不可用</translation>
    </message>
    <message>
        <source>Please enter test input</source>
        <translation>请输入测试文字</translation>
    </message>
    <message>
        <source>Testing %1 agent...</source>
        <translation>正在测试智能体 %1...</translation>
    </message>
    <message>
        <source>Agent test completed</source>
        <translation>智能体测试完成</translation>
    </message>
    <message>
        <source>Agent test failed - no result returned</source>
        <translation>智能体测试失败：没有返回结果</translation>
    </message>
    <message>
        <source>Agent test failed</source>
        <translation>智能体测试失败</translation>
    </message>
    <message>
        <source>Agent test error: %1</source>
        <translation>智能体测试出错：%1</translation>
    </message>
    <message>
        <source>Agent test error</source>
        <translation>智能体测试出错</translation>
    </message>
    <message>
        <source>Translation</source>
        <translation>翻译</translation>
    </message>
    <message>
        <source>Polish</source>
        <translation>润色</translation>
    </message>
    <message>
        <source>Correction</source>
        <translation>纠错</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::AuthSettingsPage</name>
    <message>
        <source>Authentication Status</source>
        <translation>认证状态</translation>
    </message>
    <message>
        <source>Authentication Actions</source>
        <translation>认证操作</translation>
    </message>
    <message>
        <source>Authentication Not Available</source>
        <translation>认证不可用</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Authentication manager is not available. Please check your configuration.</source>
        <translation>认证管理器不可用。请检查您的配置。</translation>
    </message>
    <message>
        <source>Logged In</source>
        <translation>已登录</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>You are currently logged in. Your API key is being used for AI services.</source>
        <translation>您当前已登录。AI 服务正在使用您的 API 密钥。</translation>
    </message>
    <message>
        <source>Username: %1</source>
        <translation>用户名：%1</translation>
    </message>
    <message>
        <source>Email: %1</source>
        <translation>电子邮件：%1</translation>
    </message>
    <message>
        <source>Login Time: %1</source>
        <translation>登录时间：%1</translation>
    </message>
    <message>
        <source>Username: Unknown</source>
        <translation>用户名：未知</translation>
    </message>
    <message>
        <source>Not Logged In</source>
        <translation>未登录</translation>
    </message>
    <message>
        <source>Click Login to authenticate and get your API key. This will open your browser for secure login.</source>
        <translation>点击“登录”进行认证并获取您的 API 密钥。这将打开浏览器进行安全登录。</translation>
    </message>
    <message>
        <source>Authentication Error</source>
        <translation>认证出错</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>An error occurred while checking authentication status.</source>
        <translation>检查认证状态时出错。</translation>
    </message>
    <message>
        <source>Logged out successfully</source>
        <translation>已成功退出登录</translation>
    </message>
    <message>
        <source>Browser opened for login</source>
        <translation>已打开浏览器进行登录</translation>
    </message>
    <message>
        <source>Failed to start login process</source>
        <translation>无法开始登录</translation>
    </message>
    <message>
        <source>Authentication error: %1</source>
        <translation>认证出错：%1</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::BaseSettingsPage</name>
    <message>
        <source>Change marked: %1</source>
        <translation>已记录更改：%1</translation>
    </message>
</context>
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
    <message>
        <source>API Credentials Required</source>
        <translation>需要 API 凭据</translation>
    </message>
    <message>
        <source>No API credentials are configured. You need to either login to get gateway access or configure provider-specific API keys to use AI features.</source>
        <translation>尚未配置 API 凭据。要使用 AI 功能，您需要登录以获得网关访问权限，或配置各提供商的 API 密钥。</translation>
    </message>
    <message>
        <source>Missing Credentials:</source>
        <translation>缺少的凭据：</translation>
    </message>
    <message>
        <source>Choose an option:</source>
        <translation>请选择一种方式：</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Login for Gateway Access</source>
        <translation>登录以访问网关</translation>
    </message>
    <message>
        <source>Login to get unified gateway credentials that work with all AI models.</source>
        <translation>登录以获得适用于所有 AI 模型的统一网关凭据。</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>打开设置</translation>
    </message>
    <message>
        <source>Configure Provider Keys</source>
        <translation>配置提供商密钥</translation>
    </message>
    <message>
        <source>Configure API keys for specific providers (DeepSeek, OpenAI, etc.) in Settings.</source>
        <translation>在设置中为特定提供商（DeepSeek、OpenAI 等）配置 API 密钥。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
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
    <message>
        <source>Switched off: its models are not offered</source>
        <translation>已关闭：不提供其模型</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::DirectRewrite</name>
    <message>
        <source>Rewriting…  Esc cancels</source>
        <translation>正在改写…  按 Esc 取消</translation>
    </message>
    <message>
        <source>Dorvella Tool working</source>
        <translation>Dorvella Tool 正在处理</translation>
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
    <name>dorvella::ui::HotkeyCaptureEdit</name>
    <message>
        <source>Press the combination (for example Win+Alt+O), or type it</source>
        <translation>按下组合键（例如 Win+Alt+O），或直接输入</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::HotkeySettingsPage</name>
    <message>
        <source>Show/hide floating input window</source>
        <translation>显示/隐藏浮动输入窗口</translation>
    </message>
    <message>
        <source>Configure global hotkeys for quick access to AI features</source>
        <translation>配置全局热键，快速使用 AI 功能</translation>
    </message>
    <message>
        <source>Format: win+modifier+key (e.g., win+shift+o, win+alt+v)</source>
        <translation>格式：win+修饰键+按键（例如 win+shift+o、win+alt+v）</translation>
    </message>
    <message>
        <source>Tip: Use Windows key combinations to avoid conflicts with other applications</source>
        <translation>提示：使用 Windows 键组合，以免与其他应用冲突</translation>
    </message>
    <message>
        <source>Global Hotkeys</source>
        <translation>全局热键</translation>
    </message>
    <message>
        <source>Conflict Detection</source>
        <translation>冲突检测</translation>
    </message>
    <message>
        <source>Auto-resolve Conflicts</source>
        <translation>自动解决冲突</translation>
    </message>
    <message>
        <source>Reset to Defaults</source>
        <translation>恢复默认设置</translation>
    </message>
    <message>
        <source>%1:</source>
        <extracomment>a row label: the action, then its hotkey field</extracomment>
        <translation>%1：</translation>
    </message>
    <message>
        <source>Hotkey is empty</source>
        <translation>热键为空</translation>
    </message>
    <message>
        <source>Invalid hotkey format</source>
        <translation>热键格式无效</translation>
    </message>
    <message>
        <source>Hotkey conflict detected</source>
        <translation>检测到热键冲突</translation>
    </message>
    <message>
        <source>Hotkey is valid</source>
        <translation>热键有效</translation>
    </message>
    <message>
        <source>⚠ Conflict: &apos;%1&apos; used by both &apos;%2&apos; and &apos;%3&apos;</source>
        <translation>⚠ 冲突：“%1”同时被“%2”和“%3”使用</translation>
    </message>
    <message>
        <source>Hotkey conflicts detected</source>
        <translation>检测到热键冲突</translation>
    </message>
    <message>
        <source>✓ No conflicts detected</source>
        <translation>✓ 未检测到冲突</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::ModularFloatingWindow</name>
    <message>
        <source>Click here and type the text to translate</source>
        <translation>点击输入需要翻译的内容</translation>
    </message>
    <message>
        <source>Click to start dictation</source>
        <translation>点击开始语音输入</translation>
    </message>
    <message>
        <source>Clear content and return to initial state</source>
        <translation>清除内容并回到初始状态</translation>
    </message>
    <message>
        <source>Upload result (same as Enter key)</source>
        <translation>上传结果（与 Enter 键相同）</translation>
    </message>
    <message>
        <source>Dictate: click (or press %1) and speak</source>
        <translation>听写：点击（或按 %1）后说话</translation>
    </message>
    <message>
        <source>Connecting to the speech service; click to cancel</source>
        <translation>正在连接语音服务；点击取消</translation>
    </message>
    <message>
        <source>Recording; click to stop and insert the text (Esc cancels)</source>
        <translation>正在录音；点击停止并插入文字（按 Esc 取消）</translation>
    </message>
    <message>
        <source>Transcribing what you said; Esc cancels</source>
        <translation>正在转写您说的话；按 Esc 取消</translation>
    </message>
    <message>
        <source>%1
Click to try again</source>
        <translation>%1
点击重试</translation>
    </message>
    <message>
        <source>Listening… click ■ or press %1 to insert the text</source>
        <translation>正在聆听… 点击 ■ 或按 %1 插入文字</translation>
    </message>
    <message>
        <source>Processing with %1</source>
        <translation>正在用%1处理</translation>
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
    <name>dorvella::ui::ProviderKeyWidget</name>
    <message>
        <source>Test</source>
        <translation>测试</translation>
    </message>
    <message>
        <source>API Key:</source>
        <translation>API 密钥：</translation>
    </message>
    <message>
        <source>Enter your %1 API key...</source>
        <translation>输入您的 %1 API 密钥...</translation>
    </message>
    <message>
        <source>Base URL:</source>
        <translation>基础地址：</translation>
    </message>
    <message>
        <source>Test passed</source>
        <translation>测试通过</translation>
    </message>
    <message>
        <source>Test failed: %1</source>
        <translation>测试失败：%1</translation>
    </message>
    <message>
        <source>Configured</source>
        <translation>已配置</translation>
    </message>
    <message>
        <source>Not configured</source>
        <translation>未配置</translation>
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
        <source>Other OpenAI-compatible server</source>
        <translation>其他兼容 OpenAI 的服务器</translation>
    </message>
    <message>
        <source>Provider API Keys</source>
        <translation>提供商 API 密钥</translation>
    </message>
    <message>
        <source>Configure API keys for direct provider access. These keys have higher priority than gateway credentials.</source>
        <translation>配置直接访问提供商的 API 密钥。这些密钥优先于网关凭据。</translation>
    </message>
    <message>
        <source>Test All</source>
        <translation>全部测试</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
    <message>
        <source>AI service manager not available</source>
        <translation>AI 服务管理器不可用</translation>
    </message>
    <message>
        <source>No API key configured</source>
        <translation>未配置 API 密钥</translation>
    </message>
    <message>
        <source>%1 test failed: No API key</source>
        <translation>%1 测试失败：没有 API 密钥</translation>
    </message>
    <message>
        <source>Error testing %1: %2</source>
        <translation>测试 %1 时出错：%2</translation>
    </message>
    <message>
        <source>%1 connection test passed</source>
        <translation>%1 连接测试通过</translation>
    </message>
    <message>
        <source>Connection failed</source>
        <translation>连接失败</translation>
    </message>
    <message>
        <source>%1 connection test failed</source>
        <translation>%1 连接测试失败</translation>
    </message>
    <message>
        <source>No providers configured to test</source>
        <translation>没有可测试的已配置提供商</translation>
    </message>
    <message>
        <source>All provider keys cleared</source>
        <translation>已清除所有提供商密钥</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::SettingsDialog</name>
    <message>
        <source>Export...</source>
        <translation>导出...</translation>
    </message>
    <message>
        <source>Save the whole configuration as a JSON file</source>
        <translation>将全部配置保存为 JSON 文件</translation>
    </message>
    <message>
        <source>Import...</source>
        <translation>导入...</translation>
    </message>
    <message>
        <source>Apply the settings of an exported JSON file</source>
        <translation>应用导出的 JSON 文件中的设置</translation>
    </message>
    <message>
        <source>Back Up</source>
        <translation>备份</translation>
    </message>
    <message>
        <source>Keep a copy of settings.toml in its backups folder</source>
        <translation>在备份文件夹中保存 settings.toml 的副本</translation>
    </message>
    <message>
        <source>Restore...</source>
        <translation>恢复...</translation>
    </message>
    <message>
        <source>Put a backup of settings.toml back in place</source>
        <translation>用 settings.toml 的备份替换当前设置</translation>
    </message>
    <message>
        <source>Export Settings</source>
        <translation>导出设置</translation>
    </message>
    <message>
        <source>JSON files (*.json)</source>
        <translation>JSON 文件 (*.json)</translation>
    </message>
    <message>
        <source>The settings were exported to:
%1</source>
        <translation>设置已导出到：
%1</translation>
    </message>
    <message>
        <source>Settings exported</source>
        <translation>设置已导出</translation>
    </message>
    <message>
        <source>The settings could not be exported to:
%1</source>
        <translation>无法将设置导出到：
%1</translation>
    </message>
    <message>
        <source>Export failed</source>
        <translation>导出失败</translation>
    </message>
    <message>
        <source>Import Settings</source>
        <translation>导入设置</translation>
    </message>
    <message>
        <source>The settings of this file were applied:
%1</source>
        <translation>已应用此文件中的设置：
%1</translation>
    </message>
    <message>
        <source>Settings imported</source>
        <translation>设置已导入</translation>
    </message>
    <message>
        <source>The file was not imported (missing, not a settings export, or invalid settings); nothing was changed:
%1</source>
        <translation>未导入该文件（文件不存在、不是导出的设置或设置无效）；未做任何更改：
%1</translation>
    </message>
    <message>
        <source>Import failed</source>
        <translation>导入失败</translation>
    </message>
    <message>
        <source>Back Up Settings</source>
        <translation>备份设置</translation>
    </message>
    <message>
        <source>A copy of the settings was saved as:
%1</source>
        <translation>设置的副本已保存为：
%1</translation>
    </message>
    <message>
        <source>Backup saved</source>
        <translation>备份已保存</translation>
    </message>
    <message>
        <source>The settings could not be backed up (is there a settings file yet?).</source>
        <translation>无法备份设置（是否已有设置文件？）。</translation>
    </message>
    <message>
        <source>Backup failed</source>
        <translation>备份失败</translation>
    </message>
    <message>
        <source>Restore Settings</source>
        <translation>恢复设置</translation>
    </message>
    <message>
        <source>Settings backups (*.toml)</source>
        <translation>设置备份 (*.toml)</translation>
    </message>
    <message>
        <source>The settings were restored from:
%1</source>
        <translation>已从以下文件恢复设置：
%1</translation>
    </message>
    <message>
        <source>Settings restored</source>
        <translation>设置已恢复</translation>
    </message>
    <message>
        <source>The settings could not be restored from:
%1</source>
        <translation>无法从以下文件恢复设置：
%1</translation>
    </message>
    <message>
        <source>Restore failed</source>
        <translation>恢复失败</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::SettingsDialogManager</name>
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>Dorvella - Settings</source>
        <translation>Dorvella - 设置</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>认证</translation>
    </message>
    <message>
        <source>Hotkeys</source>
        <translation>热键</translation>
    </message>
    <message>
        <source>Agents</source>
        <translation>智能体</translation>
    </message>
    <message>
        <source>Provider Keys</source>
        <translation>提供商密钥</translation>
    </message>
    <message>
        <source>Reset to Defaults</source>
        <translation>恢复默认设置</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Validation Error</source>
        <translation>验证错误</translation>
    </message>
    <message>
        <source>Cannot apply settings:</source>
        <translation>无法应用设置：</translation>
    </message>
    <message>
        <source>Settings not applied</source>
        <translation>设置未应用</translation>
    </message>
    <message>
        <source>All settings applied successfully</source>
        <translation>所有设置已成功应用</translation>
    </message>
    <message>
        <source>Error applying settings</source>
        <translation>应用设置时出错</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all settings to defaults?
This action cannot be undone.</source>
        <translation>确定要将所有设置恢复为默认值吗？
此操作无法撤销。</translation>
    </message>
    <message>
        <source>Settings reset to defaults</source>
        <translation>设置已恢复为默认值</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::SettingsProblems</name>
    <message>
        <source>Language must be &apos;system&apos;, &apos;en&apos; or &apos;zh_CN&apos;</source>
        <translation>语言必须是“system”、“en”或“zh_CN”</translation>
    </message>
    <message>
        <source>Theme must be &apos;dark&apos; or &apos;light&apos;</source>
        <translation>主题必须是“dark”或“light”</translation>
    </message>
    <message>
        <source>Transparency must be between 0 and 100</source>
        <translation>透明度必须在 0 到 100 之间</translation>
    </message>
    <message>
        <source>Font size must be between 8 and 24</source>
        <translation>字号必须在 8 到 24 之间</translation>
    </message>
    <message>
        <source>Auto focus must be true or false</source>
        <translation>自动聚焦必须为 true 或 false</translation>
    </message>
    <message>
        <source>System tray settings must be true or false</source>
        <translation>系统托盘设置必须为 true 或 false</translation>
    </message>
    <message>
        <source>System settings must be true or false</source>
        <translation>系统设置必须为 true 或 false</translation>
    </message>
    <message>
        <source>is not allowed</source>
        <translation>不允许</translation>
    </message>
    <message>
        <source>must be true or false</source>
        <translation>必须为 true 或 false</translation>
    </message>
    <message>
        <source>must be a text</source>
        <translation>必须是文本</translation>
    </message>
    <message>
        <source>must be a number from %1 to %2</source>
        <translation>必须是 %1 到 %2 之间的数</translation>
    </message>
    <message>
        <source>must be a whole number from %1 to %2</source>
        <translation>必须是 %1 到 %2 之间的整数</translation>
    </message>
    <message>
        <source>must be one of %1</source>
        <translation>必须是以下之一：%1</translation>
    </message>
    <message>
        <source>must be a table</source>
        <translation>必须是表</translation>
    </message>
    <message>
        <source>API key must be a text</source>
        <translation>API 密钥必须是文本</translation>
    </message>
    <message>
        <source>The proxy must be a text</source>
        <translation>代理必须是文本</translation>
    </message>
    <message>
        <source>Hotkey must be a string</source>
        <translation>热键必须是文本</translation>
    </message>
    <message>
        <source>Invalid hotkey format</source>
        <translation>热键格式无效</translation>
    </message>
    <message>
        <source>API key cannot be empty</source>
        <translation>API 密钥不能为空</translation>
    </message>
    <message>
        <source>Invalid URL format</source>
        <translation>地址格式无效</translation>
    </message>
    <message>
        <source>Model name cannot be empty</source>
        <translation>模型名称不能为空</translation>
    </message>
    <message>
        <source>Validation error: %1</source>
        <translation>验证出错：%1</translation>
    </message>
    <message>
        <source>Hotkey conflict: &apos;%1&apos; is assigned to both &apos;%2&apos; and &apos;%3&apos;</source>
        <translation>热键冲突：“%1”同时分配给了“%2”和“%3”</translation>
    </message>
    <message>
        <source>Hotkey conflict: &apos;%1&apos; is used by both %2 and %3</source>
        <translation>热键冲突：“%1”同时被%2和%3使用</translation>
    </message>
    <message>
        <source>the voice hotkey</source>
        <translation>语音热键</translation>
    </message>
    <message>
        <source>the main hotkey</source>
        <translation>主热键</translation>
    </message>
    <message>
        <source>the hotkey of agent %1</source>
        <translation>智能体 %1 的热键</translation>
    </message>
    <message>
        <source>the hotkey %1</source>
        <translation>热键 %1</translation>
    </message>
    <message>
        <source>Gateway URL conflict: &apos;%1&apos; is used by both &apos;%2&apos; and &apos;%3&apos;</source>
        <translation>网关地址冲突：“%1”同时被“%2”和“%3”使用</translation>
    </message>
    <message>
        <source>Conflict detection error: %1</source>
        <translation>冲突检测出错：%1</translation>
    </message>
    <message>
        <source>Validation system error: %1</source>
        <translation>验证系统出错：%1</translation>
    </message>
    <message>
        <source>Auto-start setting must be true or false</source>
        <translation>开机启动设置必须为 true 或 false</translation>
    </message>
    <message>
        <source>Minimize to tray setting must be true or false</source>
        <translation>最小化到托盘设置必须为 true 或 false</translation>
    </message>
    <message>
        <source>Invalid voice hotkey: %1 (a modifier and a key, such as %2)</source>
        <translation>语音热键无效：%1（需要一个修饰键和一个按键，例如 %2）</translation>
    </message>
    <message>
        <source>The proxy must be &quot;system&quot;, &quot;none&quot;, or an address such as http://host:3128 or socks5h://host:1080</source>
        <translation>代理必须是“system”、“none”，或一个地址，例如 http://host:3128 或 socks5h://host:1080</translation>
    </message>
    <message>
        <source>General settings validation error: %1</source>
        <translation>常规设置验证出错：%1</translation>
    </message>
    <message>
        <source>Port could not be cast to integer value as &apos;%1&apos;</source>
        <translation>端口“%1”不是整数</translation>
    </message>
    <message>
        <source>Port out of range 0-65535</source>
        <translation>端口超出 0-65535 的范围</translation>
    </message>
    <message>
        <source>The address must look like https://host/v1</source>
        <translation>地址的形式必须类似 https://host/v1</translation>
    </message>
    <message>
        <source>The address must not carry a user name or password</source>
        <translation>地址中不能包含用户名或密码</translation>
    </message>
    <message>
        <source>Plain http:// is only allowed to this computer (127.0.0.1, localhost); use https:// for other addresses</source>
        <translation>普通 http:// 仅允许用于本机（127.0.0.1、localhost）；其他地址请使用 https://</translation>
    </message>
    <message>
        <source>The address must start with https:// (or http:// for this computer)</source>
        <translation>地址必须以 https:// 开头（本机可用 http://）</translation>
    </message>
    <message>
        <source>Temperature for %1 must be between 0.0 and 1.0</source>
        <translation>%1 的温度必须在 0.0 到 1.0 之间</translation>
    </message>
    <message>
        <source>Max tokens for %1 must be between 100 and 4000</source>
        <translation>%1 的最大令牌数必须在 100 到 4000 之间</translation>
    </message>
    <message>
        <source>System prompt for %1 cannot be empty when agent is enabled</source>
        <translation>启用智能体 %1 时，其系统提示词不能为空</translation>
    </message>
    <message>
        <source>Invalid hotkey for %1: %2 (a modifier and a key, such as ctrl+alt+p)</source>
        <translation>%1 的热键无效：%2（需要一个修饰键和一个按键，例如 ctrl+alt+p）</translation>
    </message>
    <message>
        <source>Agent settings validation error: %1</source>
        <translation>智能体设置验证出错：%1</translation>
    </message>
    <message>
        <source>Invalid hotkey format for %1: %2</source>
        <translation>%1 的热键格式无效：%2</translation>
    </message>
    <message>
        <source>Hotkey settings validation error: %1</source>
        <translation>热键设置验证出错：%1</translation>
    </message>
    <message>
        <source>OpenAI API key should start with &apos;sk-&apos;</source>
        <translation>OpenAI API 密钥应以“sk-”开头</translation>
    </message>
    <message>
        <source>%1 API key seems too short</source>
        <translation>%1 API 密钥似乎太短</translation>
    </message>
    <message>
        <source>A model server needs a name (address %1)</source>
        <translation>模型服务器需要一个名称（地址 %1）</translation>
    </message>
    <message>
        <source>Could not set %1</source>
        <translation>无法设置 %1</translation>
    </message>
    <message>
        <source>The settings file could not be saved</source>
        <translation>无法保存设置文件</translation>
    </message>
    <message>
        <source>Error applying settings: %1</source>
        <translation>应用设置时出错：%1</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
</context>
<context>
    <name>dorvella::ui::SystemTray</name>
    <message>
        <source>Recent Answers</source>
        <translation>最近的回答</translation>
    </message>
    <message>
        <source>No answers yet</source>
        <translation>还没有回答</translation>
    </message>
    <message>
        <source>Switch Model</source>
        <translation>切换模型</translation>
    </message>
    <message>
        <source>Refresh Models</source>
        <translation>刷新模型</translation>
    </message>
    <message>
        <source>No models available - Check credentials</source>
        <translation>没有可用的模型 - 请检查凭据</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>No description available</source>
        <translation>没有描述</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Current: %1</source>
        <translation>当前：%1</translation>
    </message>
    <message>
        <source>Model Switched</source>
        <translation>模型已切换</translation>
    </message>
    <message>
        <source>Successfully switched to %1</source>
        <translation>已切换到 %1</translation>
    </message>
    <message>
        <source>Model Switch Failed</source>
        <translation>模型切换失败</translation>
    </message>
    <message>
        <source>Failed to switch to %1</source>
        <translation>无法切换到 %1</translation>
    </message>
    <message>
        <source>Model Switch Error</source>
        <translation>模型切换出错</translation>
    </message>
    <message>
        <source>Error switching model: %1</source>
        <translation>切换模型时出错：%1</translation>
    </message>
    <message>
        <source>Show Floating Window</source>
        <translation>显示浮动窗口</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>设置...</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Login Ignored</source>
        <translation>已忽略登录</translation>
    </message>
    <message>
        <source>A browser login was ignored because it was not started from Dorvella Tool. To log in, open Settings... &gt; Authentication and click Login.</source>
        <translation>一次浏览器登录已被忽略，因为它不是从 Dorvella Tool 发起的。要登录，请打开“设置... &gt; 身份验证”并点击“登录”。</translation>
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
