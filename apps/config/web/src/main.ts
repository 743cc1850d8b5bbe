import { createApp } from 'vue';
import App from './App.vue';
import { Bridge } from './native/bridge';
import { installGuards } from './native/guards';
import './style.css';

installGuards();
const bridge = new Bridge();
bridge.start();
createApp(App, { bridge }).mount('#app');
